#include "app/OrvalleApplication.h"

#include "platform/AppIdentity.h"
#include "platform/Dispatch.h"
#include "services/ZMFunctionTools.h"
#include "shell/ui/ShellStyle.h"

#include <glib-unix.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <csignal>

// Last: Xlib's macros stay out of the headers above.
#include <gdk/x11/gdkx.h>

Glib::RefPtr<OrvalleApplication> OrvalleApplication::create(PlatformMaker makePlatform) {
    return Glib::make_refptr_for_instance<OrvalleApplication>(
        new OrvalleApplication(std::move(makePlatform)));
}

OrvalleApplication::OrvalleApplication(PlatformMaker makePlatform)
    : Gtk::Application(app_identity::kApplicationId), makePlatform_(std::move(makePlatform)) {}

OrvalleApplication::~OrvalleApplication() = default;

void OrvalleApplication::on_startup() {
    Gtk::Application::on_startup();
    // Closing the last window never ends the program.
    hold();
    ShellStyle::install();
    // Every window shows the program's icon (installed with the program).
    Gtk::Window::set_default_icon_name(app_identity::kApplicationId);
    // On X11 the windows' class is the application id, as the desktop entry's StartupWMClass
    // says, so the desktop matches them to the entry (Wayland uses the id itself).
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_program_class(display, app_identity::kApplicationId);
    }

    GtkShellPlatform::Hooks hooks;
    hooks.keyDown = [this](uint32_t keyval, bool control, ShellServices::WindowHandle window) {
        return delegate_ && delegate_->handleKeyDown({keyval, control, window});
    };
    hooks.terminate = [this] { quitNow(true); };
    hooks.exitNow = [this] { quitNow(false); };
    platform_ = makePlatform_ ? makePlatform_(this, hooks)
                              : std::make_shared<GtkShellPlatform>(this, hooks);
    delegate_ = std::make_shared<AppDelegate>(platform_);
    ZMFunctionTools::setShellServices(delegate_);

    add_action("about", [this] {
        if (delegate_) delegate_->showAboutUsAction();
    });
    add_action("quit", [this] { terminate(); });
    // The keeps-running notice's own click: as a click on the program's icon.
    add_action("reopen", [this] {
        if (delegate_) delegate_->applicationShouldHandleReopen();
    });
    add_action("select-all", [this] {
        // Reaches the focused list or text of the front window (the open panel's own keys
        // select everything in it).
        if (auto* window = get_active_window()) {
            if (auto* focus = window->get_focus()) {
                focus->activate_action("list.select-all");
            }
        }
    });

    // The session ending (or an interrupt) quits as the Quit item does.
    for (int signal : {SIGINT, SIGTERM}) {
        GSourceRef source(g_unix_signal_source_new(signal));
        g_source_set_callback(
            source.get(),
            [](gpointer data) -> gboolean {
                static_cast<OrvalleApplication*>(data)->terminate();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(source.get(), nullptr);
        signalSources_.push_back(std::move(source));
    }
}

void OrvalleApplication::on_activate() {
    if (!delegate_) return;
    if (!launched_) {
        launched_ = true;
        delegate_->applicationDidFinishLaunching();
    } else {
        // A second launch of the program: as a click on its icon.
        delegate_->applicationShouldHandleReopen();
    }
}

void OrvalleApplication::terminate() {
    quitNow(true);
}

void OrvalleApplication::quitNow(bool withShutdownSteps) {
    if (quitting_) return;
    quitting_ = true;
    runShutdownSteps_ = withShutdownSteps;
    release();
    quit();
}

void OrvalleApplication::on_shutdown() {
    signalSources_.clear();
    if (delegate_ && launched_ && runShutdownSteps_) delegate_->applicationWillTerminate();
    // A notice that the program runs on is no longer true.
    if (platform_) platform_->withdrawKeepsRunningNotification();
    ZMFunctionTools::setShellServices(nullptr);
    // Windows go with their controllers; destroy what is left now, while GTK still runs.
    delegate_.reset();
    for (auto* window : get_windows()) gtk_window_destroy(window->gobj());
    if (platform_) platform_->stopHttpServer();
    platform_.reset();
    Gtk::Application::on_shutdown();
}
