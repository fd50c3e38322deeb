#pragma once

// Input as the user's mouse and keyboard would give it, for the window's self-test: GDK events
// handed to GTK's main dispatch, so the web view treats them as real ones (a synthetic DOM event
// would never make WebKit show its own menu). Main thread.

#include <gtk/gtk.h>

namespace tamblorix::app::window {

// A press and release of the right button at (x, y) in `widget`'s own window.
void right_click(GtkWidget* widget, double x, double y);

// A press and release of `keyval` with `modifiers`, sent to `widget`'s toplevel, which hands it
// to its focus widget.
void press_key(GtkWidget* widget, guint keyval, GdkModifierType modifiers = GdkModifierType{});

}  // namespace tamblorix::app::window
