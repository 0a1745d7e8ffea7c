// What the X screen shows, as a person would see it (every window where it stands, one over the
// other), saved as build/screenshots/<name>.png.
#pragma once

#include <gdkmm/display.h>
#include <gtk/gtk.h>

#include <string>

namespace testing_support {

// False when the display is not X11 or nothing could be read or written.
bool saveScreenPicture(const Glib::RefPtr<Gdk::Display>& display, const std::string& name);

// Moves a shown toplevel to (x, y) of the screen (no window manager places windows under Xvfb).
void placeWindow(GtkWidget* window, int x, int y);

}  // namespace testing_support
