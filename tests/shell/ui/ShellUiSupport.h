// Helpers of the shell's window tests: screenshots of a widget and an application run driven by
// a list of steps polled on the main loop.
#pragma once

#include <gtkmm/widget.h>

#include <functional>
#include <string>

namespace shell_ui_test {

// Saves `widget` as build/screenshots/<name>.png; true when written.
// Renders `snapshot` (consumed) at width x height with `native`'s renderer and saves it as
// build/screenshots/<name>.png.
bool saveSnapshot(GtkNative* native, GtkSnapshot* snapshot, int width, int height,
                  const std::string& name);
bool saveScreenshot(Gtk::Widget& widget, const std::string& name);

// The first widget under `root` (itself included, depth first) that `matches`; none when none does.
GtkWidget* findWidget(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches);

// The file chooser dialog on screen, if any (the last one shown).
GtkWindow* shownFileChooser();

// Initialises GTK and gtkmm once for tests that make widgets without an application.
void initGtk();

// Points the session bus at a path where nothing listens, so nothing starts one for the test.
void withoutSessionBus();

// A session bus of the test's own (a dbus-daemon on a socket in a fresh temporary folder), made
// the process's session bus while it lives; the daemon is stopped with the object.
class PrivateSessionBus {
  public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    // "" when the daemon could not be started.
    const std::string& address() const { return address_; }

  private:
    int pid_ = 0;
    std::string folder_;
    std::string address_;
};

}  // namespace shell_ui_test
