#pragma once
// The page's context menu: the engine's menu cut down to what an operator needs.
#include <webkit2/webkit2.h>

// Whether an entry of the engine's menu stays: Copy over selected text, the usual edit
// entries in an editable field, nothing anywhere else.
bool context_menu_keeps(WebKitContextMenuAction action, bool editable, bool over_selection);

// Removes every other entry, and the separators left at either end or doubled. False
// when nothing is left: then no menu opens.
bool trim_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit);
