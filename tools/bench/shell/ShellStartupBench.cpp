// Start-up cost of the program beside a bare WebKitGTK window, measured on this machine in one
// run (start under xvfb-run when there is no display):
//  1. time from process start to the login page's first finished load: the program (its own
//     embedded server) beside a bare window loading the same page from the same kind of server
//     (our gateway, started here), interleaved, medians of --runs (10);
//  2. PSS of the whole process tree (UI, web and network processes) 10 s after start, in the
//     first --pss-runs (3) runs of each, medians.
// Each program run gets a fresh sandbox of per-user folders. Prints the figures and the ratios.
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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kLoadedLine = "page finished loading: ";

// --- The bare window ------------------------------------------------------------------------
int runBareWindow(const char* url) {
    auto app = Gtk::Application::create("com.orvalle.desktop.bench-bare",
                                        Gio::Application::Flags::NON_UNIQUE);
    Gtk::Window* window = nullptr;
    app->signal_activate().connect([&] {
        window = new Gtk::Window();
        window->set_default_size(960, 640);
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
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
    double seconds = -1;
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
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid, nullptr, nullptr, &errFd, nullptr)) {
        return {};
    }
    Sample sample;
    std::string console;
    g_unix_set_fd_nonblocking(errFd, TRUE, nullptr);
    while (Clock::now() - start < std::chrono::seconds(30)) {
        char buffer[4096];
        ssize_t n = read(errFd, buffer, sizeof buffer);
        if (n > 0) console.append(buffer, static_cast<size_t>(n));
        if (sample.seconds < 0 && console.find(kLoadedLine) != std::string::npos) {
            sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (!withPss) break;
        }
        if (withPss && Clock::now() - start >= std::chrono::seconds(10)) {
            sample.pss = pssMiB(pid);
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
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--pss-runs") == 0) pssRuns = std::atoi(argv[i + 1]);
    }
    const std::string nowhere =
        "unix:path=" + std::filesystem::temp_directory_path().string() + "/orvalle-bench-no-bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);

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

    std::vector<double> programTimes, bareTimes, programPss, barePss;
    for (int i = 0; i < runs; ++i) {
        const bool withPss = i < pssRuns;
        Sample program = measure({ORVALLE_EXECUTABLE}, withPss);
        Sample bare = measure({self, "--bare", url}, withPss);
        programTimes.push_back(program.seconds);
        bareTimes.push_back(bare.seconds);
        if (withPss) {
            programPss.push_back(program.pss);
            barePss.push_back(bare.pss);
        }
        std::printf("run %d: program %.3f s, bare %.3f s\n", i + 1, program.seconds, bare.seconds);
    }
    const double pt = median(programTimes), bt = median(bareTimes);
    const double pm = median(programPss), bm = median(barePss);
    std::printf(
        "start to first finished page load, median of %d: program %.3f s, bare %.3f s, "
        "ratio %.2f\n",
        runs, pt, bt, bt > 0 ? pt / bt : 0.0);
    std::printf(
        "PSS of the process tree 10 s after start, median of %d: program %.1f MiB, bare "
        "%.1f MiB, ratio %.2f\n",
        pssRuns, pm, bm, bm > 0 ? pm / bm : 0.0);
    server.stop();
    return 0;
}
