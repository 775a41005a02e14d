/*
 * Lays invisible event boxes over the content in a GtkOverlay and ties each to its row of a
 * constant table through the "resize-edge" object data. The handlers work from that tag: realize
 * takes the cursor from it, a press takes the edge, and a window state change uses it to tell
 * strips from the content, which must stay visible. The table has static storage, so the tags stay
 * valid and need no destroy function.
 */
#include "shell/resize_edges.hpp"

namespace {

struct EdgeSpec {
    GdkWindowEdge edge;
    const char* cursor;
    GtkAlign halign;
    GtkAlign valign;
};

// Corners last, so they lie above the sides they overlap.
constexpr EdgeSpec edges[] = {
    {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END},
    {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL},
    {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END},
};

bool is_corner(GdkWindowEdge edge) {
    return edge == GDK_WINDOW_EDGE_NORTH_WEST || edge == GDK_WINDOW_EDGE_NORTH_EAST ||
           edge == GDK_WINDOW_EDGE_SOUTH_WEST || edge == GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The widget must carry the tag, since the pointer is dereferenced without a check.
const EdgeSpec& spec_of(GtkWidget* strip) {
    return *static_cast<const EdgeSpec*>(g_object_get_data(G_OBJECT(strip), "resize-edge"));
}

// The cursor belongs to a GdkWindow, which exists only once the strip is realized, so it cannot be
// set while the strip is being built.
void on_strip_realize(GtkWidget* strip, gpointer) {
    // The strip has no window of its own: the one it is drawn on is the overlay's window
    // for this child alone, of the strip's size.
    GdkWindow* surface = gtk_widget_get_window(strip);
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(surface), spec_of(strip).cursor);
    gdk_window_set_cursor(surface, cursor);
    // The window holds its own reference to the cursor, so ours is dropped.
    if (cursor) g_object_unref(cursor);
}

gboolean on_strip_press(GtkWidget* strip, GdkEventButton* event, gpointer window) {
    // GTK also reports double and triple clicks as separate event types; only the plain press
    // starts a drag.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    // The drag needs root coordinates, not strip-relative ones, and the time of the press that
    // caused it.
    gtk_window_begin_resize_drag(GTK_WINDOW(window), spec_of(strip).edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer overlay) {
    constexpr auto whole_screen = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    // Either bit alone hides the strips; other states, such as tiled, leave them shown.
    bool show = (event->new_window_state & whole_screen) == 0;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    for (GList* l = children; l; l = l->next)
        if (g_object_get_data(G_OBJECT(l->data), "resize-edge")) gtk_widget_set_visible(GTK_WIDGET(l->data), show);
    // The list is a fresh copy but its widgets are borrowed, so only the list is freed.
    g_list_free(children);
    return FALSE;
}

}  // namespace

GtkWidget* with_resize_edges(GtkWindow* window, GtkWidget* content) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    for (const EdgeSpec& spec : edges) {
        GtkWidget* strip = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
        g_object_set_data(G_OBJECT(strip), "resize-edge", const_cast<EdgeSpec*>(&spec));
        int across = is_corner(spec.edge) ? resize_corner_px : resize_edge_px;
        // -1 leaves the filled direction to the overlay: the north strip asks for -1 by 5 and the
        // north-west corner for 12 by 12.
        gtk_widget_set_size_request(strip, spec.halign == GTK_ALIGN_FILL ? -1 : across,
                                    spec.valign == GTK_ALIGN_FILL ? -1 : across);
        gtk_widget_set_halign(strip, spec.halign);
        gtk_widget_set_valign(strip, spec.valign);
        g_signal_connect(strip, "realize", G_CALLBACK(on_strip_realize), nullptr);
        g_signal_connect(strip, "button-press-event", G_CALLBACK(on_strip_press), window);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
    }
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), overlay);
    return overlay;
}
