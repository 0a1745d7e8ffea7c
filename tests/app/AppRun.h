// The program's application run under test: a toolkit platform that records the shutdown steps
// (and can refuse to start the server), and a run driven by stages polled on the main loop.
#pragma once

#include "app/OrvalleApplication.h"
#include "platform/Dispatch.h"
#include "shell/ui/GtkPageWindowController.h"
#include "support/ui/XTestPointer.h"
#include "tests/shell/ui/ShellUiSupport.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <glibmm/wrap.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell_ui_test {

using E = AppDelegate::Entry;

class RecordingGtkPlatform : public GtkShellPlatform {
  public:
    using GtkShellPlatform::GtkShellPlatform;
    std::vector<std::string> steps;
    bool serverStarts = true;

    void consoleLog(const std::string& line) override {
        steps.push_back("console " + line);
        GtkShellPlatform::consoleLog(line);
    }
    void consoleWarning(const std::string& line) override {
        steps.push_back("warning " + line);
        GtkShellPlatform::consoleWarning(line);
    }
    void removeKeyMonitor() override {
        steps.push_back("remove key monitor");
        GtkShellPlatform::removeKeyMonitor();
    }
    void stopDownloadFolderAccess(const std::vector<std::string>& paths) override {
        steps.push_back("stop folder access");
        GtkShellPlatform::stopDownloadFolderAccess(paths);
    }
    void tearDownTransferModule(std::function<void()> done) override {
        steps.push_back("teardown transfers");
        GtkShellPlatform::tearDownTransferModule(std::move(done));
    }
    void releaseKeepAwake() override {
        steps.push_back("release keep-awake");
        GtkShellPlatform::releaseKeepAwake();
    }
    bool startHttpServer(const std::string& root, uint16_t port, std::string* error) override {
        if (!serverStarts) {
            if (error) *error = "the port is taken";
            return false;
        }
        return GtkShellPlatform::startHttpServer(root, port, error);
    }
    bool contains(const std::string& step) const {
        return std::find(steps.begin(), steps.end(), step) != steps.end();
    }

    // Open panels answer what the test chose (as a person picking in them would), once
    // `answerPanels` is set; otherwise the system's panel opens.
    bool answerPanels = false;
    std::optional<std::vector<std::string>> panelAnswer;
    int panelsAnswered = 0;
    void runOpenPanel(WindowHandle parent, const ShellServices::OpenPanelOptions& options,
                      ShellServices::OpenPanelCompletion done) override {
        if (!answerPanels) return GtkShellPlatform::runOpenPanel(parent, options, std::move(done));
        ++panelsAnswered;
        dispatch::main([done = std::move(done), chosen = panelAnswer] { done(chosen); });
    }
};

// Runs the application, calling the stages in turn on the main loop (each until it returns true),
// then quitting through the last stage. Fails when the stages take longer than the deadline.
struct AppRun {
    std::shared_ptr<RecordingGtkPlatform> platform;
    Glib::RefPtr<OrvalleApplication> app;
    bool serverStarts = true;
    // Registers on the session bus the test set up (a single instance) instead of running alone.
    bool onSessionBus = false;

    int run(std::vector<std::function<bool()>> stages, double deadlineSeconds = 60.0) {
        if (!onSessionBus) shell_ui_test::withoutSessionBus();
        app = OrvalleApplication::create([this](Gtk::Application* a, GtkShellPlatform::Hooks h) {
            platform = std::make_shared<RecordingGtkPlatform>(a, h);
            platform->serverStarts = serverStarts;
            return platform;
        });
        size_t stage = 0;
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int>(deadlineSeconds * 1000));
        bool timedOut = false;
        // Disconnected when the run ends: its stages and counters live only as long as this call.
        sigc::connection poll = Glib::signal_timeout().connect(
            [&] {
                if (stage < stages.size() && stages[stage]()) ++stage;
                if (stage >= stages.size()) return false;
                if (std::chrono::steady_clock::now() > deadline) {
                    timedOut = true;
                    app->quit();
                    return false;
                }
                return true;
            },
            50);
        char name[] = "orvalle-test";
        char* argv[] = {name, nullptr};
        const int status = app->run(1, argv);
        poll.disconnect();
        EXPECT_FALSE(timedOut) << "stuck in stage " << stage;
        return status;
    }

    // The login page has loaded and its window is up (a click on the icon may bring it back).
    bool loginPageShown() {
        auto login = window(E::Login);
        return login && login->pageHost() && login->pageHost()->pageHasLoaded() &&
               login->isVisible() && app->delegate()->canReopenLoginWindow();
    }

    std::shared_ptr<GtkPageWindowController> window(E entry) {
        auto delegate = app->delegate();
        if (!delegate) return nullptr;
        return std::static_pointer_cast<GtkPageWindowController>(delegate->heldController(entry));
    }
};

// A stage that waits `seconds` of real time (for a frame to be drawn before a screenshot).
inline std::function<bool()> pause(double seconds) {
    auto until = std::make_shared<std::chrono::steady_clock::time_point>();
    return [until, seconds] {
        auto now = std::chrono::steady_clock::now();
        if (*until == std::chrono::steady_clock::time_point{}) {
            *until = now + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        }
        return now >= *until;
    };
}

// Stages that type `path` into the program's file chooser, as a person does (a leading "/" opens
// the location field), and confirm with Enter; done once the chooser has gone.
inline std::vector<std::function<bool()>> chooseInChooser(const std::string& path) {
    auto chooser = std::make_shared<GtkWindow*>(nullptr);
    return {[chooser] { return (*chooser = shownFileChooser()) != nullptr; },
            pause(0.5),
            [chooser, path] {
                testing_support::XKeyboard(*Glib::wrap(GTK_WIDGET(*chooser))).type(path);
                return true;
            },
            pause(0.5),
            [chooser] {
                testing_support::XKeyboard(*Glib::wrap(GTK_WIDGET(*chooser))).press(GDK_KEY_Return);
                return true;
            },
            [] { return shownFileChooser() == nullptr; }};
}

}  // namespace shell_ui_test
