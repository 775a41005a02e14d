#pragma once
// Resize edges for the undecorated window: thin strips along its sides and corners
// that show the pointer shape of their edge and hand a press to the window manager.
#include <gtk/gtk.h>

// Pixels of the side strips and of the square corners.
inline constexpr int resize_edge_px = 5;
inline constexpr int resize_corner_px = 12;

// `content` under the eight strips, as one widget to put in `window`. The strips are
// gone while the window is maximized or full screen.
GtkWidget* with_resize_edges(GtkWindow* window, GtkWidget* content);
