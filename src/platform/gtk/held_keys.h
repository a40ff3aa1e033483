#pragma once
// Keys already held down when the window takes the keyboard back act in it
// only once pressed anew. The Enter that answers GTK's save dialog is still
// down when the dialog closes; held a moment (or repeated by a loaded X
// server) its repeats would reach the page as fresh presses and open the
// export menu, start an export, and leave the page waiting on a second
// dialog nobody asked for.
#include <gtk/gtk.h>

namespace tl2 {

// Connects the filter to `window`'s focus and key signals; it lives as long
// as the window.
void ignore_keys_held_on_focus(GtkWidget* window);

}  // namespace tl2
