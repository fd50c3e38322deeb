/*
 * Builds GDK button and key events by hand and passes them straight to GTK's event handling, press
 * first and then release. Each event goes through dispatch(), which frees it once GTK has handled
 * it. The widget has to be realized, since the events are aimed at its GDK window or its
 * toplevel's.
 */
#include "synthetic_input.hpp"

namespace tamblorix::app::window {
namespace {

void dispatch(GdkEvent* event) {
  gtk_main_do_event(event);
  gdk_event_free(event);  // also drops the window reference the event holds
}

GdkEvent* button_event(GtkWidget* widget, GdkEventType type, double x, double y) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkEvent* event = gdk_event_new(type);
  // The event owns a reference to its window and drops it when freed, so one is added here;
  // without it the widget's own reference would be lost.
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  gint origin_x = 0;
  gint origin_y = 0;
  // Root coordinates are the window's screen origin plus the local point: an origin of (100, 50)
  // and a click at (10, 20) give (110, 70).
  gdk_window_get_origin(window, &origin_x, &origin_y);
  event->button.x_root = origin_x + x;
  event->button.y_root = origin_y + y;
  event->button.button = GDK_BUTTON_SECONDARY;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  return event;
}

GdkEvent* key_event(GtkWidget* widget, GdkEventType type, guint keyval, GdkModifierType modifiers) {
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  GdkDisplay* display = gdk_window_get_display(window);
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = modifiers;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // The first key that yields this symbol is used. If the layout has none, the hardware code and
  // group stay zero and the event carries the symbol alone. A shift level is not turned into a
  // modifier, so the caller passes Shift itself.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  return event;
}

}  // namespace

void right_click(GtkWidget* widget, double x, double y) {
  dispatch(button_event(widget, GDK_BUTTON_PRESS, x, y));
  dispatch(button_event(widget, GDK_BUTTON_RELEASE, x, y));
}

void press_key(GtkWidget* widget, guint keyval, GdkModifierType modifiers) {
  dispatch(key_event(widget, GDK_KEY_PRESS, keyval, modifiers));
  dispatch(key_event(widget, GDK_KEY_RELEASE, keyval, modifiers));
}

}  // namespace tamblorix::app::window
