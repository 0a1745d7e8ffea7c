// Time from pressing sign-in on the real login page to the desktop page's first script message,
// against the simulator, split at the login chain (start under xvfb-run when there is no
// display). Each run is a fresh process of this driver (--run) with its own per-user folders: it
// starts the simulator's demo account and device on loopback, runs the whole program in-process
// with the program's own services, waits until the login page has filled in the demo account,
// then presses sign-in; the page signs in, lists the account's devices and, as a person who
// clicks at once would, chooses the device. It reports:
//   before the chain  press -> the chain's first request (the device identity) reaching the
//                     simulator: the page's own cloud calls through the gateway;
//   (a) login chain   the chain's first request reaching the simulator -> its last (disk status)
//                     reaching it, with the number of requests between (the simulator answers
//                     each at once, so this is the program's own round trips);
//   (b) page load     the disk-status request reaching the simulator -> the desktop page's first
//                     script message, in two: (b1) to the desktop page being requested (the
//                     reply, recording the session, the window switch, the host and its address:
//                     the program's own part, timed by the host's console line "主页地址____")
//                     and (b2) from there to the first message (WebKit starting the view's web
//                     process, loading the page and running its script);
//   total             press -> the desktop page's first script message.
// Prints every run and the medians of --runs (default 7, at least 5).
#include "app/OrvalleApplication.h"
#include "app/ProgramServices.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "shell/ui/GtkPageWindowController.h"
#include "sim/SimDemoDevice.h"
#include "sim/Simulator.h"
#include "support/SandboxFolders.h"
#include "web_desktop/ui/OVWebWindowController.h"
#include "web_desktop/ui/WebKitPageView.h"
#include "web_desktop/ui/ZMWebViewController.h"

#include <glib-unix.h>
#include <glib.h>
#include <glibmm/main.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using E = AppDelegate::Entry;
constexpr const char* kSampleLine = "login-bench sample: ";

double ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// When the desktop page was requested, and when it first spoke to the program.
std::atomic<int64_t> gDesktopRequested{0};  // steady clock ticks; 0: not yet
std::optional<Clock::time_point> gDesktopFirstMessage;

// Reads the program's console (standard error, moved onto a pipe) and notes when the desktop
// page's host logs the address it loads; every line still goes to the old standard error.
void watchConsole() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const int original = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    std::thread([in = fds[0], original] {
        std::string line;
        char c;
        while (read(in, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (gDesktopRequested.load() == 0 && line.find("主页地址____") != std::string::npos) {
                gDesktopRequested = Clock::now().time_since_epoch().count();
            }
            line += '\n';
            if (write(original, line.data(), line.size()) < 0) {
            }
            line.clear();
        }
    }).detach();
}

// The program's platform, which listens to the desktop page's messages from the moment its
// window is made (before its page is requested).
class BenchPlatform : public GtkShellPlatform {
  public:
    using GtkShellPlatform::GtkShellPlatform;
    std::shared_ptr<ShellWindowController> instantiateController(
        const std::string& storyboard, const std::string& identifier,
        std::function<void()> closed) override {
        auto made =
            GtkShellPlatform::instantiateController(storyboard, identifier, std::move(closed));
        auto window = std::dynamic_pointer_cast<GtkPageWindowController>(made);
        if (identifier == OVWebWindowController::kIdentifier && window) {
            if (auto* host = dynamic_cast<ZMWebViewController*>(window->contentHost())) {
                WebKitWebView* view = host->webView().webView();
                WebKitUserContentManager* scripts = webkit_web_view_get_user_content_manager(view);
                g_signal_connect(scripts, "script-message-received::NativeListener",
                                 G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                                     if (!gDesktopFirstMessage) gDesktopFirstMessage = Clock::now();
                                 }),
                                 nullptr);
            }
        }
        return made;
    }
};

// Presses sign-in; the device is chosen the moment the page lists it.
constexpr const char* kPressSignIn = R"((function () {
  new MutationObserver(function (changes, observer) {
    var connect = document.querySelector('.device-row .device-connect');
    if (connect) { observer.disconnect(); connect.click(); }
  }).observe(document.body, { childList: true, subtree: true });
  document.getElementById('login-submit').click();
})())";

// One sign-in in this process; prints one sample line. 0 when it worked.
int runOnce() {
    watchConsole();
    sim::Simulator simulator;
    if (!simulator.start()) {
        std::fprintf(stderr, "login-bench: the simulator cannot listen\n");
        return 1;
    }
    simulator.pointBuildSettingsAtCloud();
    sim::SimDemoDevice demo(simulator);
    demo.login().setDemo(true);
    UserDefaults::standardUserDefaults();
    orvalle::installProgramServices();

    auto app = OrvalleApplication::create([](Gtk::Application* a, GtkShellPlatform::Hooks h) {
        return std::make_shared<BenchPlatform>(a, h);
    });
    auto loginView = [&app]() -> WKJSWebView* {
        auto delegate = app->delegate();
        auto window = delegate ? std::dynamic_pointer_cast<GtkPageWindowController>(
                                     delegate->heldController(E::Login))
                               : nullptr;
        auto* page = window && window->pageHost()
                         ? dynamic_cast<WebKitPageView*>(window->pageHost()->pageView())
                         : nullptr;
        return page ? &page->bridgeView() : nullptr;
    };

    enum class Step { WaitForForm, Asking, Pressed, Done } step = Step::WaitForForm;
    Clock::time_point pressedAt;
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    int status = 1;
    Glib::signal_timeout().connect(
        [&] {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "login-bench: no desktop page message in time\n");
                app->quit();
                return false;
            }
            WKJSWebView* view = loginView();
            if (step == Step::WaitForForm && view) {
                // The demo cloud fills the form in once the page has asked for its language.
                step = Step::Asking;
                view->wk_evaluateJavaScript(
                    "document.body.dataset.loginReady === '1' && "
                    "document.getElementById('login-password').value !== '' ? 'ready' : ''",
                    [&](const std::optional<std::string>& result,
                        const std::optional<std::string>&) {
                        if (result.value_or("") != "ready") {
                            step = Step::WaitForForm;
                            return;
                        }
                        step = Step::Pressed;
                        pressedAt = Clock::now();
                        loginView()->wk_evaluateJavaScript(kPressSignIn);
                    });
            }
            if (step == Step::Pressed && gDesktopFirstMessage) {
                step = Step::Done;
                using Endpoint = sim::SimDeviceServices::Endpoint;
                auto identity = demo.device().requestsTo(Endpoint::Identity);
                auto disk = demo.device().requestsTo(Endpoint::DiskStatus);
                if (identity.empty() || disk.empty() || gDesktopRequested.load() == 0) {
                    std::fprintf(stderr, "login-bench: the simulator saw no login chain\n");
                } else {
                    const Clock::time_point requested{Clock::duration(gDesktopRequested.load())};
                    const auto chainStart = identity.front().receivedAt;
                    const auto chainEnd = disk.back().receivedAt;
                    size_t chainRequests = 0;
                    for (auto* server : {static_cast<sim::SimServer*>(&simulator.cloud()),
                                         static_cast<sim::SimServer*>(&simulator.device())}) {
                        for (const auto& request : server->requests()) {
                            if (request.receivedAt >= chainStart && request.receivedAt <= chainEnd)
                                ++chainRequests;
                        }
                    }
                    std::printf("%s%.1f %.1f %.1f %.1f %.1f %zu\n", kSampleLine,
                                ms(pressedAt, chainStart), ms(chainStart, chainEnd),
                                ms(chainEnd, requested), ms(requested, *gDesktopFirstMessage),
                                ms(pressedAt, *gDesktopFirstMessage), chainRequests);
                    std::fflush(stdout);
                    status = 0;
                }
                app->terminate();
                return false;
            }
            return true;
        },
        2);
    char name[] = "orvalle-login-bench";
    char* argv[] = {name, nullptr};
    app->run(1, argv);
    return status;
}

struct Sample {
    double before = -1, chain = -1, toRequest = -1, afterRequest = -1, total = -1;
    size_t requests = 0;
};

// Runs one sign-in in a fresh process with fresh per-user folders.
std::optional<Sample> measure(const std::string& self) {
    const std::string sandbox = testing_support::enterSandboxFolders("orvalle-login-bench");
    gchar* argv[] = {const_cast<gchar*>(self.c_str()), const_cast<gchar*>("--run"), nullptr};
    gchar* out = nullptr;
    gint waitStatus = 0;
    const bool ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                                  nullptr, &out, nullptr, &waitStatus, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
    const size_t at = text.find(kSampleLine);
    if (!ran || at == std::string::npos) return std::nullopt;
    Sample sample;
    if (std::sscanf(text.c_str() + at + std::strlen(kSampleLine), "%lf %lf %lf %lf %lf %zu",
                    &sample.before, &sample.chain, &sample.toRequest, &sample.afterRequest,
                    &sample.total, &sample.requests) != 6) {
        return std::nullopt;
    }
    return sample;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Never reach a session bus, a real cloud or another machine: the settings name loopback
    // only, and the simulator takes the cloud's place.
    const std::string tmp = std::filesystem::temp_directory_path().string();
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tmp + "/orvalle-bench-no-bus").c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + tmp + "/orvalle-bench-no-bus").c_str(), 1);
    // The console lines it times are the program's debug lines, read from standard error.
    setenv("G_MESSAGES_DEBUG", console::kLogDomain, 1);
    console::usePlainWriter();
    const std::string settings = tmp + "/orvalle-login-bench-settings.json";
    if (argc >= 2 && std::strcmp(argv[1], "--run") == 0) return runOnce();

    std::ofstream(settings) << R"({"cloudApiBaseProduction": "http://127.0.0.1:1",
"cloudApiBaseTest": "http://127.0.0.1:1", "cloudImageBaseProduction": "http://127.0.0.1:1/public",
"cloudImageBaseTest": "http://127.0.0.1:1/public", "tunnelRelayHost": "127.0.0.1",
"lanProbeTargets": []})";
    setenv("ORVALLE_SETTINGS", settings.c_str(), 1);
    int runs = 7;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(5, std::atoi(argv[i + 1]));
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<double> before, chain, toRequest, afterRequest, page, total;
    size_t requests = 0;
    for (int i = 0; i < runs; ++i) {
        auto sample = measure(self);
        if (!sample) {
            std::printf("run %d: failed\n", i + 1);
            continue;
        }
        std::printf(
            "run %d: before the chain %.1f ms, (a) login chain %.1f ms (%zu requests), "
            "(b) chain end to the desktop's first message %.1f ms (b1 to the page's request "
            "%.1f ms, b2 request to the message %.1f ms), total %.1f ms\n",
            i + 1, sample->before, sample->chain, sample->requests,
            sample->toRequest + sample->afterRequest, sample->toRequest, sample->afterRequest,
            sample->total);
        before.push_back(sample->before);
        chain.push_back(sample->chain);
        toRequest.push_back(sample->toRequest);
        afterRequest.push_back(sample->afterRequest);
        page.push_back(sample->toRequest + sample->afterRequest);
        total.push_back(sample->total);
        requests = sample->requests;
    }
    if (total.size() < 5) {
        std::printf("fewer than 5 runs worked\n");
        return 1;
    }
    std::printf(
        "medians of %zu runs: before the chain %.1f ms; (a) login chain %.1f ms (%zu requests); "
        "(b) chain end to the desktop page's first script message %.1f ms (b1 chain end to the "
        "desktop page's request %.1f ms, b2 request to the message %.1f ms); pressing sign-in "
        "to that message %.1f ms\n",
        total.size(), median(before), median(chain), requests, median(page), median(toRequest),
        median(afterRequest), median(total));
    return 0;
}
