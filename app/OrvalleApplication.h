// The GTK application: one instance per session (a second launch activates the running one,
// which brings back the current window), the application delegate and its GTK platform, the
// application menu's actions, and a clean quit on Ctrl+Q, the Quit item or SIGINT/SIGTERM.
#pragma once

#include "app/GtkShellPlatform.h"
#include "platform/GObjectRef.h"
#include "shell/AppDelegate.h"

#include <gtkmm/application.h>

#include <functional>
#include <memory>
#include <vector>

class OrvalleApplication : public Gtk::Application {
  public:
    // `makePlatform` (tests) replaces the GTK platform the delegate works on.
    using PlatformMaker = std::function<std::shared_ptr<GtkShellPlatform>(Gtk::Application*,
                                                                          GtkShellPlatform::Hooks)>;
    static Glib::RefPtr<OrvalleApplication> create(PlatformMaker makePlatform = nullptr);
    ~OrvalleApplication() override;

    const std::shared_ptr<AppDelegate>& delegate() const { return delegate_; }
    const std::shared_ptr<GtkShellPlatform>& platform() const { return platform_; }
    // Quits through the shutdown steps (Quit, Ctrl+Q).
    void terminate();

  protected:
    explicit OrvalleApplication(PlatformMaker makePlatform);
    void on_startup() override;
    void on_activate() override;
    void on_shutdown() override;

  private:
    void quitNow(bool withShutdownSteps);

    PlatformMaker makePlatform_;
    std::shared_ptr<GtkShellPlatform> platform_;
    std::shared_ptr<AppDelegate> delegate_;
    bool launched_ = false;
    bool runShutdownSteps_ = true;
    bool quitting_ = false;
    std::vector<GSourceRef> signalSources_;
};
