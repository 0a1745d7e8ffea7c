// Helpers of the shell's window tests: screenshots of a widget and an application run driven by
// a list of steps polled on the main loop.
#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <string>

namespace shell_ui_test {

// Saves `widget` as build/screenshots/<name>.png; true when written.
bool saveScreenshot(Gtk::Widget& widget, const std::string& name);

// Initialises GTK and gtkmm once for tests that make widgets without an application.
void initGtk();

// Points the session bus at a path where nothing listens, so nothing starts one for the test.
void withoutSessionBus();

}  // namespace shell_ui_test
