// The application delegate's platform on GTK: windows from the interface files under
// resources/ui, the application menu as a menu model shown in every window's header bar, the key
// monitor as a capture-phase key controller on every window, open panels, and the web views'
// website data.
#pragma once

#include "app/SystemShellPlatform.h"

#include <giomm/menu.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>

class GtkShellPlatform : public SystemShellPlatform {
  public:
    // `keyDown` answers a key press (true: consumed); `onTerminate` and `onExitNow` end the
    // application with and without the shutdown steps.
    struct Hooks {
        std::function<bool(uint32_t keyval, bool control, WindowHandle window)> keyDown;
        std::function<void()> terminate;
        std::function<void()> exitNow;
    };
    GtkShellPlatform(Gtk::Application* application, Hooks hooks);
    ~GtkShellPlatform() override;

    void installMenu(const std::vector<ShellMenuItem>& items) override;
    void installKeyMonitor() override { keyMonitorInstalled_ = true; }
    void removeKeyMonitor() override { keyMonitorInstalled_ = false; }
    void clearWebsiteData() override;
    void activateIgnoringOtherApps() override {}
    void terminate() override;
    void exitNow() override;
    void sendKeepsRunningNotification() override;
    // Takes back the notice, if one is shown (the program is quitting).
    void withdrawKeepsRunningNotification();
    WindowHandle frontWindow() const override;
    // ORVALLE_QUIT_AFTER_DESKTOP_LOAD=1 in the environment (scripts/run --smoke).
    bool quitAfterDesktopLoad() const override;
    std::shared_ptr<ShellWindowController> instantiateController(
        const std::string& storyboard, const std::string& identifier,
        std::function<void()> closed) override;
    void watchWindow(WindowHandle window) override;
    void closeWindow(WindowHandle window) override;
    bool isWindowVisible(WindowHandle window) const override;
    bool isWindowZoomed(WindowHandle window) const override;
    void runOpenPanel(WindowHandle parent, const ShellServices::OpenPanelOptions& options,
                      ShellServices::OpenPanelCompletion done) override;

    // Puts the key monitor on a window (every window the program shows gets it).
    void watchKeys(Gtk::Window& window);
    // Keeps a window of the program in the application whenever it shows.
    void keepInApplication(Gtk::Window& window);
    // What the key monitor does with a press (also used by tests to press keys).
    bool keyPressed(uint32_t keyval, Gdk::ModifierType state, Gtk::Window* window);
    const Glib::RefPtr<Gio::Menu>& applicationMenu() const { return menu_; }

  private:
    Gtk::Application* application_ = nullptr;  // the application owns the platform
    Hooks hooks_;
    Glib::RefPtr<Gio::Menu> menu_;
    bool keyMonitorInstalled_ = false;
};
