#include "held_keys.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <bitset>

namespace tl2 {

namespace {

// The hardware keycodes held when the window last took focus and not yet
// released since.
using Keycodes = std::bitset<256>;

Keycodes* held_of(gpointer data) { return static_cast<Keycodes*>(data); }

// The keys down right now, as the X server knows them; none elsewhere
// (other display servers tell a window of keys held as it gains focus).
Keycodes keys_down(GtkWidget* window) {
  Keycodes down;
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return down;
  char map[32];
  XQueryKeymap(GDK_DISPLAY_XDISPLAY(display), map);
  for (size_t i = 0; i < down.size(); ++i) down[i] = (map[i / 8] >> (i % 8)) & 1;
  return down;
}

gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer data) {
  *held_of(data) = keys_down(window);
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  return held_of(data)->test(event->hardware_keycode & 0xff);
}

// The release of a held key ends its hold; the page never saw its press, so
// it does not hear the release either.
gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& held = *held_of(data);
  const size_t code = event->hardware_keycode & 0xff;
  if (!held.test(code)) return FALSE;
  held.reset(code);
  return TRUE;
}

}  // namespace

void ignore_keys_held_on_focus(GtkWidget* window) {
  auto* held = new Keycodes();
  g_object_set_data_full(G_OBJECT(window), "tl2-held-keys", held, [](gpointer p) { delete held_of(p); });
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), held);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), held);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_release), held);
}

}  // namespace tl2
