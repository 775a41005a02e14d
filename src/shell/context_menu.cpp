/*
 * Decides each menu entry in one walk over the engine's list and notes what has to go. Removal
 * waits until the walk is over, because taking items out would alter the list being iterated. A
 * separator cannot be judged when it is met, so it is held until a kept entry follows it.
 */
#include "shell/context_menu.hpp"

#include <vector>

bool context_menu_keeps(WebKitContextMenuAction action, bool editable, bool over_selection) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        return editable || over_selection;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        return editable;
    default:
        return false;
    }
}

bool trim_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    bool editable = webkit_hit_test_result_context_is_editable(hit);
    bool over_selection = webkit_hit_test_result_context_is_selection(hit);
    std::vector<WebKitContextMenuItem*> dropped;
    bool after_entry = false;  // a separator is kept only between two kept entries
    WebKitContextMenuItem* pending_separator = nullptr;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            // In an editable field, Copy, separator, Reload, separator, Paste becomes Copy,
            // separator, Paste: the second separator goes because the first is still waiting.
            if (!after_entry || pending_separator)
                dropped.push_back(item);
            else
                pending_separator = item;
            continue;
        }
        if (context_menu_keeps(webkit_context_menu_item_get_stock_action(item), editable, over_selection)) {
            after_entry = true;
            // A kept entry now follows the held separator, so forgetting it here is what keeps it.
            pending_separator = nullptr;
        } else {
            dropped.push_back(item);
        }
    }
    // No kept entry came after this one, so it would end the menu.
    if (pending_separator) dropped.push_back(pending_separator);
    for (auto* item : dropped) webkit_context_menu_remove(menu, item);
    return webkit_context_menu_get_n_items(menu) > 0;
}
