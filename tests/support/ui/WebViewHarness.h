// UI test harness for pages in real WebKitGTK web views (under xvfb-run): a window to show a
// view, script evaluation and waiting with deadlines (the main context runs meanwhile, nothing
// sleeps blindly; the deadlines are generous because a loaded machine starts web processes
// slowly, and only a failing test waits them out), the replies a page received, drops of files, key
// presses and PNG snapshots into build/screenshots/.
#pragma once

#include "support/TestSupport.h"

#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZMWebView;

namespace testing_support {

// Initialises GTK and gtkmm once per process; false when there is no display.
bool initGtkOnce();

// A toplevel window showing `child`; closed and destroyed with the object.
class TestWindow {
  public:
    TestWindow(Gtk::Widget& child, int width = 1100, int height = 720);
    ~TestWindow();
    Gtk::Window& window() { return *window_; }

  private:
    std::unique_ptr<Gtk::Window> window_;
};

struct ScriptResult {
    bool finished = false;
    // The value as text (none for undefined and null) and the error text (none on success).
    std::optional<std::string> value;
    std::optional<std::string> error;
};

// Evaluates `script` in the view's main frame and waits for its result until the deadline.
ScriptResult evaluate(WebKitWebView* view, const std::string& script, double timeoutSeconds = 15.0);
// Evaluates `expression` until it is true, or until the deadline passes (as generous as
// waitFor's: a page on a busy machine can take seconds to answer).
bool waitForScript(WebKitWebView* view, const std::string& expression,
                   double timeoutSeconds = kDefaultWaitSeconds);
// Waits for the view's current load to finish (or fail).
bool waitForLoadFinished(WebKitWebView* view, double timeoutSeconds = 30.0);
// The value of `expression` read as JSON (JSON.stringify in the page); null when it fails.
nlohmann::json readJson(WebKitWebView* view, const std::string& expression,
                        double timeoutSeconds = 15.0);

// Emits a real key press on the widget's key controllers (the capture phase first).
bool pressKey(Gtk::Widget& widget, guint keyval, GdkModifierType state);
// Delivers a drop of these files (a GdkFileList) through a file drop target, or the view's.
bool dropFiles(GtkDropTarget* target, const std::vector<std::string>& paths);
bool dropFiles(ZMWebView& view, const std::vector<std::string>& paths);

// Saves a snapshot of the visible part of the view as build/screenshots/<name>.png; returns the
// path, or "" on failure.
std::string saveScreenshot(WebKitWebView* view, const std::string& name,
                           double timeoutSeconds = 10.0);

}  // namespace testing_support
