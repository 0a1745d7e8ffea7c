// Start-up cost of the program beside a bare WebKitGTK window, measured on this machine in one
// run (start under xvfb-run when there is no display):
//  1. time from process start to the login page's first script message: the program (its own
//     embedded server) beside a bare window (a web view with only a message handler and a page
//     object that posts to it) loading the same page from the same kind of server (our gateway,
//     started here), interleaved, medians of --runs (10); the first finished load of both is
//     reported beside it;
//  2. PSS of the whole process tree (UI, web and network processes) 10 s after start, in the
//     first --pss-runs (3) runs of each, medians.
// Each program run gets a fresh sandbox of per-user folders. The bare window draws the way the
// program's windows and views draw on this machine (the same window renderer, and WebKit's
// non-accelerated path where only software can render). Both sides run on the same cores
// (--cpus, default 0-3) and each run prints the load average it started at. Prints the
// conditions, the figures and the ratios.
#include "platform/Console.h"
#include "platform/SoftwareRendering.h"
#include "support/SandboxFolders.h"
#include "web_desktop/ZMLocalGateway.h"

#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kLoadedLine = "page finished loading: ";
constexpr const char* kMessageLine = "page sent its first message: ";
// How long after its load a page may take to send its first message before the run gives up.
constexpr auto kMessageGrace = std::chrono::seconds(5);

// What a bare window gives the page in place of the program's bridge: an object whose calls
// post the request to the message handler.
constexpr const char* kBarePageObject = R"(window.Native = {
  sendRequest: function (request, callback) {
    window.webkit.messageHandlers.NativeListener.postMessage(String(request));
  }
};)";

// --- The bare window ------------------------------------------------------------------------
int runBareWindow(const char* url) {
    // Its window draws with the renderer the program's windows take on this machine.
    software_rendering::chooseWindowRenderer();
    auto app = Gtk::Application::create("com.orvalle.desktop.bench-bare",
                                        Gio::Application::Flags::NON_UNIQUE);
    Gtk::Window* window = nullptr;
    app->signal_activate().connect([&] {
        window = new Gtk::Window();
        window->set_default_size(960, 640);
        WebKitUserContentManager* scripts = webkit_user_content_manager_new();
        webkit_user_content_manager_add_script(
            scripts,
            webkit_user_script_new(kBarePageObject, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        g_signal_connect(scripts, "script-message-received::NativeListener",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                             static bool heard = false;
                             if (heard) return;
                             heard = true;
                             std::fprintf(stderr, "%sbare\n", kMessageLine);
                         }),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler(scripts, "NativeListener",
                                                                    nullptr);
        auto* view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", scripts, nullptr));
        g_object_unref(scripts);
        // Its page draws the way the program's views draw on this machine.
        if (software_rendering::softwareOnly()) {
            webkit_settings_set_hardware_acceleration_policy(
                webkit_web_view_get_settings(view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                             if (event == WEBKIT_LOAD_FINISHED) {
                                 std::fprintf(stderr, "%s%s\n", kLoadedLine,
                                              webkit_web_view_get_uri(v));
                             }
                         }),
                         nullptr);
        window->set_child(*Glib::wrap(GTK_WIDGET(view)));
        webkit_web_view_load_uri(view, url);
        app->add_window(*window);
        window->present();
    });
    return app->run(1, std::vector<char*>{const_cast<char*>("bare")}.data());
}

// --- Measuring ------------------------------------------------------------------------------
std::vector<pid_t> treeOf(pid_t root) {
    std::vector<pid_t> tree = {root};
    for (size_t i = 0; i < tree.size(); ++i) {
        const std::string task = "/proc/" + std::to_string(tree[i]) + "/task";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(task, ec)) {
            std::ifstream children(entry.path() / "children");
            pid_t child = 0;
            while (children >> child) tree.push_back(child);
        }
    }
    return tree;
}

double pssMiB(pid_t root) {
    double kib = 0;
    for (pid_t pid : treeOf(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.rfind("Pss:", 0) == 0) kib += std::stod(line.substr(4));
        }
    }
    return kib / 1024.0;
}

struct Sample {
    double message = -1;  // seconds to the first script message
    double loaded = -1;   // seconds to the first finished load
    double pss = -1;
};

Sample measure(const std::vector<std::string>& command, bool withPss) {
    const std::string sandbox = testing_support::enterSandboxFolders("orvalle-startup-bench");
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    int errFd = -1;
    const auto start = Clock::now();
    if (!g_spawn_async_with_pipes(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
            nullptr, &pid, nullptr, nullptr, &errFd, nullptr)) {
        return {};
    }
    Sample sample;
    std::string console;
    g_unix_set_fd_nonblocking(errFd, TRUE, nullptr);
    std::optional<Clock::time_point> loadedAt;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        char buffer[4096];
        ssize_t n = read(errFd, buffer, sizeof buffer);
        if (n > 0) console.append(buffer, static_cast<size_t>(n));
        const auto now = Clock::now();
        if (!loadedAt && console.find(kLoadedLine) != std::string::npos) {
            loadedAt = now;
            sample.loaded = std::chrono::duration<double>(now - start).count();
        }
        if (sample.message < 0 && console.find(kMessageLine) != std::string::npos) {
            sample.message = std::chrono::duration<double>(now - start).count();
        }
        // Both events seen, or the load seen and the page silent for the grace period.
        const bool timingDone =
            loadedAt && (sample.message >= 0 || now - *loadedAt > kMessageGrace);
        if (withPss && now - start >= std::chrono::seconds(10)) {
            sample.pss = pssMiB(pid);
            if (timingDone) break;
        } else if (!withPss && timingDone) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(errFd);
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
    return sample;
}

// The one-minute load average, as /proc/loadavg gives it.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string oneMinute;
    file >> oneMinute;
    return oneMinute.empty() ? "?" : oneMinute;
}

double median(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
                 values.end());
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--bare") == 0) return runBareWindow(argv[2]);

    int runs = 10, pssRuns = 3;
    std::string cpus = "0-3";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--pss-runs") == 0) pssRuns = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--cpus") == 0) cpus = argv[i + 1];
    }
    const std::string nowhere =
        "unix:path=" + std::filesystem::temp_directory_path().string() + "/orvalle-bench-no-bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
    // The program's console lines it times are debug lines: have the program show them.
    setenv("G_MESSAGES_DEBUG", console::kLogDomain, 1);
    // The program's pages ask the cloud as they start: keep every such call on this machine (a
    // closed loopback port), so the benchmark never reaches out and times no name lookup.
    if (!std::getenv("ORVALLE_SETTINGS")) {
        const std::string settings =
            std::filesystem::temp_directory_path().string() + "/orvalle-bench-settings.json";
        std::ofstream(settings) << R"({"cloudApiBaseProduction": "http://127.0.0.1:1",
"cloudApiBaseTest": "http://127.0.0.1:1", "cloudImageBaseProduction": "http://127.0.0.1:1/public",
"cloudImageBaseTest": "http://127.0.0.1:1/public", "tunnelRelayHost": "127.0.0.1",
"lanProbeTargets": []})";
        setenv("ORVALLE_SETTINGS", settings.c_str(), 1);
    }

    ZMLocalGateway server(ZMLocalGateway::bundledDocumentRoot(),
                          ZMLocalGatewayUpstream::standard());
    std::string error;
    if (!server.start(0, &error)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 1;
    }
    // The server runs on its own thread; the bare window loads the login route from it.
    const std::string url =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/rozo/index.html";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Both sides pinned to the same cores, so neither gets more of a loaded machine.
    const std::vector<std::string> programCommand = {"taskset", "-c", cpus, ORVALLE_EXECUTABLE};
    const std::vector<std::string> bareCommand = {"taskset", "-c", cpus, self, "--bare", url};
    const bool software = software_rendering::softwareOnly();
    const char* requested = std::getenv("GSK_RENDERER");
    const char* renderer = software_rendering::windowRendererFor(software, requested);
    std::printf(
        "conditions: both sides on cores %s, interleaved, window renderer %s, web views %s; "
        "load average %s at the start\n",
        cpus.c_str(), renderer ? renderer : (requested ? requested : "GTK's choice"),
        software ? "without acceleration (no GPU render node)" : "with WebKit's default policy",
        loadAverage().c_str());

    std::vector<double> programMessages, bareMessages, programLoads, bareLoads, programPss, barePss;
    for (int i = 0; i < runs; ++i) {
        const bool withPss = i < pssRuns;
        // Interleaved, the order alternating so neither side always runs on a warmer machine.
        Sample program, bare;
        const std::string load = loadAverage();
        if (i % 2 == 0) {
            program = measure(programCommand, withPss);
            bare = measure(bareCommand, withPss);
        } else {
            bare = measure(bareCommand, withPss);
            program = measure(programCommand, withPss);
        }
        programMessages.push_back(program.message);
        bareMessages.push_back(bare.message);
        programLoads.push_back(program.loaded);
        bareLoads.push_back(bare.loaded);
        if (withPss) {
            programPss.push_back(program.pss);
            barePss.push_back(bare.pss);
        }
        char pss[96] = "";
        if (withPss) {
            std::snprintf(pss, sizeof pss, "; PSS program %.1f MiB, bare %.1f MiB", program.pss,
                          bare.pss);
        }
        std::printf(
            "run %d (load average %s): first message program %.3f s, bare %.3f s; load program "
            "%.3f s, bare %.3f s%s\n",
            i + 1, load.c_str(), program.message, bare.message, program.loaded, bare.loaded, pss);
    }
    const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    const double pmsg = median(programMessages), bmsg = median(bareMessages);
    const double pl = median(programLoads), bl = median(bareLoads);
    const double pm = median(programPss), bm = median(barePss);
    std::printf(
        "start to the login page's first script message, median of %d: program %.3f s, bare "
        "%.3f s, ratio %.2f%s\n",
        runs, pmsg, bmsg, ratio(pmsg, bmsg),
        pmsg < 0 ? " (the program's login page sent no message)" : "");
    std::printf(
        "start to the first finished page load, median of %d: program %.3f s, bare %.3f s, "
        "ratio %.2f\n",
        runs, pl, bl, ratio(pl, bl));
    std::printf(
        "PSS of the process tree 10 s after start, median of %d: program %.1f MiB, bare "
        "%.1f MiB, ratio %.2f\n",
        pssRuns, pm, bm, ratio(pm, bm));
    server.stop();
    return 0;
}
