// Idle cost of the program signed in on the demo with the desktop page open and nothing to do,
// beside a bare WebKitGTK window showing the same page file, in one run (start it under
// xvfb-run when there is no display):
//
//   orvalle_idle_bench [--seconds 120] [--settle 20] [--memory-minutes 0] [--quiet-device]
//                      [--trace]
//
//  1. The simulator (tools/orvalle-sim, demo with automatic sign-in) and the program start; once
//     the program has asked for the desktop page, the bare window (a web view with a page object
//     that answers every call with an empty success) loads the desktop page from a gateway of the
//     benchmark's own.
//  2. After --settle seconds, both are watched for --seconds: every second each process tree's
//     CPU time (user and system, every thread of every process), its context switches (every
//     thread's voluntary and involuntary ones) and the frames its windows drew (the X server's
//     damage reports on each process's windows) are sampled, the two trees in alternating order.
//  3. The memory of each tree (PSS, and its private pages) at the start and end of the watch,
//     and with --memory-minutes M, every minute for M more minutes; the drift over those minutes
//     is read from the private pages, which other processes on the machine do not move.
//
// The demo device greets the program and then sends a device event every 30 s, which the page
// shows (a frame or a few each); the bare window's page gets the same greeting and events on the
// same rhythm, called by the same script, so that both pages do the same work. --quiet-device
// has the device send nothing and the bare window gets nothing, so that nothing changes at all.
// --trace prints, every second, the threads of the program's tree that used CPU, and at the end
// what every thread of both trees used over the watch.
//
// The bare window draws the way the program's views draw here (without a GPU, WebKit's
// non-accelerated path). CPU time is read from each thread's scheduler statistics
// (nanoseconds), else from its stat line (clock ticks).
#include "platform/SoftwareRendering.h"
#include "sim/SimDemoDevice.h"
#include "support/SandboxFolders.h"
#include "web_desktop/ZMLocalGateway.h"
#include "web_desktop/ZMWebViewControllerLogic.h"

#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>
// Xlib's macros clash with glibmm's names: after the toolkit's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// What a bare window gives the page in place of the program's bridge: an object that answers
// every call at once with an empty success, so that the page settles as it does beside the
// program (a call left unanswered keeps a loading spinner turning, which would be measured as
// the bare window's idle cost).
constexpr const char* kBarePageObject = R"(window.Native = {
  sendRequest: function (request, callback) {
    let cmd = -1;
    try { cmd = JSON.parse(request).cmd; } catch (error) {}
    callback(JSON.stringify({ cmd: cmd, responseInfo: { error_code: 0, error_msg: "", data: {} } }));
  }
};)";

// The script that hands a device WebSocket message to the page, as the program writes it.
std::string deviceMessageScript(const std::string& message) {
    auto delivery = ZMWebViewControllerLogic::websocketDelivery(
        nlohmann::json{{"webType", 0}, {"message", message}});
    return delivery && delivery->script ? *delivery->script : std::string();
}

// Calls the page as the program does when the demo device speaks: the greeting a few seconds
// after the page loaded, then an event every period.
struct BareDevice {
    WebKitWebView* view = nullptr;
    size_t events = 0;

    static gboolean greet(gpointer data) {
        auto* device = static_cast<BareDevice*>(data);
        device->call(sim::SimDemoDevice::greeting());
        g_timeout_add_seconds(
            static_cast<guint>(kDemoEventPeriod),
            [](gpointer data) -> gboolean {
                auto* device = static_cast<BareDevice*>(data);
                device->call(
                    sim::SimDemoDevice::deviceEvent(device->events++, g_get_real_time() / 1000000));
                return G_SOURCE_CONTINUE;
            },
            device);
        return G_SOURCE_REMOVE;
    }
    void call(const std::string& message) {
        const std::string script = deviceMessageScript(message);
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    static constexpr double kDemoEventPeriod = 30.0;
};

int runBareWindow(const char* url, bool deviceEvents) {
    // Its window draws with the renderer the program's windows take on this machine.
    software_rendering::chooseWindowRenderer();
    static BareDevice device;
    auto app = Gtk::Application::create("com.orvalle.desktop.bench-idle-bare",
                                        Gio::Application::Flags::NON_UNIQUE);
    app->signal_activate().connect([&] {
        auto* window = new Gtk::Window();
        window->set_default_size(1280, 760);
        WebKitUserContentManager* scripts = webkit_user_content_manager_new();
        webkit_user_content_manager_add_script(
            scripts,
            webkit_user_script_new(kBarePageObject, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        auto* view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", scripts, nullptr));
        g_object_unref(scripts);
        // It draws the way the program's views draw on this machine.
        if (software_rendering::softwareOnly()) {
            webkit_settings_set_hardware_acceleration_policy(
                webkit_web_view_get_settings(view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        window->set_child(*Glib::wrap(GTK_WIDGET(view)));
        webkit_web_view_load_uri(view, url);
        app->add_window(*window);
        window->present();
        if (deviceEvents) {
            device.view = view;
            g_timeout_add_seconds(3, &BareDevice::greet, &device);
        }
    });
    return app->run(1, std::vector<char*>{const_cast<char*>("bare")}.data());
}

// --- Process trees ----------------------------------------------------------------------------
std::vector<pid_t> treeOf(pid_t root) {
    std::vector<pid_t> tree = {root};
    for (size_t i = 0; i < tree.size(); ++i) {
        std::error_code ec;
        for (const auto& task :
             fs::directory_iterator("/proc/" + std::to_string(tree[i]) + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            pid_t child = 0;
            while (children >> child) tree.push_back(child);
        }
    }
    return tree;
}

// One thread's counters.
struct ThreadSample {
    std::string name;
    double cpu = 0;  // seconds
    uint64_t switches = 0;
};

double ticksPerSecond() {
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return ticks;
}

// A thread's CPU time in seconds from its scheduler statistics (nanoseconds on the CPU), or a
// negative number where the kernel keeps none.
double schedstatSeconds(const fs::path& task) {
    std::ifstream schedstat(task / "schedstat");
    unsigned long long nanoseconds = 0;
    if (!(schedstat >> nanoseconds)) return -1;
    return static_cast<double>(nanoseconds) / 1e9;
}

// Every thread of every process of the tree, keyed "pid/tid".
std::map<std::string, ThreadSample> sampleThreads(pid_t root) {
    std::map<std::string, ThreadSample> threads;
    for (pid_t pid : treeOf(root)) {
        const std::string base = "/proc/" + std::to_string(pid);
        std::string processName;
        std::ifstream(base + "/comm") >> processName;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(base + "/task", ec)) {
            ThreadSample sample;
            std::ifstream statFile(task.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(statFile)), {});
            const size_t close = stat.rfind(')');
            const size_t open = stat.find('(');
            if (close == std::string::npos || open == std::string::npos) continue;
            sample.name = processName + ":" + stat.substr(open + 1, close - open - 1);
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            // Fields from the state on: utime and stime are the 12th and 13th.
            double utime = 0, stime = 0;
            for (int i = 1; i <= 13 && fields >> field; ++i) {
                if (i == 12) utime = std::stod(field);
                if (i == 13) stime = std::stod(field);
            }
            const double precise = schedstatSeconds(task.path());
            sample.cpu = precise >= 0 ? precise : (utime + stime) / ticksPerSecond();
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                    line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                    sample.switches += std::stoull(line.substr(line.find(':') + 1));
                }
            }
            threads[std::to_string(pid) + "/" + task.path().filename().string()] = sample;
        }
    }
    return threads;
}

struct Totals {
    double cpu = 0;
    uint64_t switches = 0;
};

// What the threads used between two samples (threads that ended in between are left out).
Totals used(const std::map<std::string, ThreadSample>& before,
            const std::map<std::string, ThreadSample>& after) {
    Totals totals;
    for (const auto& [key, sample] : after) {
        auto earlier = before.find(key);
        const double cpu0 = earlier == before.end() ? 0 : earlier->second.cpu;
        const uint64_t sw0 = earlier == before.end() ? 0 : earlier->second.switches;
        totals.cpu += sample.cpu - cpu0;
        totals.switches += sample.switches - sw0;
    }
    return totals;
}

// What each thread (by process and thread name) used between two samples, busiest first.
void printThreads(const char* side, const std::map<std::string, ThreadSample>& before,
                  const std::map<std::string, ThreadSample>& after) {
    std::map<std::string, Totals> byName;
    for (const auto& [key, sample] : after) {
        auto earlier = before.find(key);
        Totals& totals = byName[sample.name];
        totals.cpu += sample.cpu - (earlier == before.end() ? 0 : earlier->second.cpu);
        totals.switches +=
            sample.switches - (earlier == before.end() ? 0 : earlier->second.switches);
    }
    std::vector<std::pair<std::string, Totals>> sorted(byName.begin(), byName.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.cpu > b.second.cpu; });
    for (const auto& [name, totals] : sorted) {
        if (totals.cpu < 0.001 && totals.switches == 0) continue;
        std::printf("  %-6s %-40s %7.3f CPU-s %7llu switches\n", side, name.c_str(), totals.cpu,
                    static_cast<unsigned long long>(totals.switches));
    }
}

// The tree's web processes (WebKit's, one per page it keeps).
int webProcesses(pid_t root) {
    int count = 0;
    for (pid_t pid : treeOf(root)) {
        std::string name;
        std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
        if (name.rfind("WebKitWebProces", 0) == 0) ++count;
    }
    return count;
}

// A tree's memory in MiB: its proportional share of every page it maps (PSS), and the pages
// only it maps (private). The proportional share moves whenever another process on the machine
// starts or stops sharing a library with the tree, so the drift is read from the private pages.
struct Memory {
    double pss = 0;
    double priv = 0;
};

Memory memoryOf(pid_t root) {
    double pss = 0, priv = 0;
    for (pid_t pid : treeOf(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string key = line.substr(0, colon);
            if (key == "Pss") pss += std::stod(line.substr(colon + 1));
            if (key == "Private_Clean" || key == "Private_Dirty") {
                priv += std::stod(line.substr(colon + 1));
            }
        }
    }
    return {pss / 1024.0, priv / 1024.0};
}

// --- Frames: damage reports on each process's windows -----------------------------------------
// A thread of its own, with its own connection to the X server, takes each damage report as it
// comes and clears it at once, so that every batch of drawing (a frame) gives one report.
class FrameCounter {
  public:
    FrameCounter() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        int error = 0;
        if (!XDamageQueryExtension(display_, &eventBase_, &error)) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
    }
    ~FrameCounter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    bool available() const { return display_ != nullptr; }

    // Watches every window on the screen that belongs to one of `pids` (by _NET_WM_PID) and
    // counts their frames from now on.
    void watch(const std::map<pid_t, int>& pids) {
        Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", True);
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!pidAtom || !XQueryTree(display_, root, &root, &parent, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) == Success &&
                data && items == 1) {
                const auto pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
                auto side = pids.find(pid);
                if (side != pids.end()) {
                    owner_[children[i]] = side->second;
                    XDamageCreate(display_, children[i], XDamageReportNonEmpty);
                }
            }
            if (data) XFree(data);
        }
        if (children) XFree(children);
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    uint64_t frames(int side) const { return side == 0 ? program_.load() : bare_.load(); }

  private:
    void run() {
        const int fd = ConnectionNumber(display_);
        while (!stop_) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != eventBase_ + XDamageNotify) continue;
                auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
                XDamageSubtract(display_, damage->damage, None, None);
                auto side = owner_.find(damage->drawable);
                if (side == owner_.end()) continue;
                (side->second == 0 ? program_ : bare_).fetch_add(1);
            }
            XFlush(display_);
            pollfd wait = {fd, POLLIN, 0};
            poll(&wait, 1, 100);
        }
    }

    Display* display_ = nullptr;
    int eventBase_ = 0;
    std::map<Window, int> owner_;
    std::atomic<uint64_t> program_{0}, bare_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// --- Processes ------------------------------------------------------------------------------
struct Child {
    GPid pid = 0;
    int err = -1;
    std::string console;

    bool start(const std::vector<std::string>& command, const std::vector<std::string>& env) {
        std::vector<char*> argv;
        for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        gchar** envp = g_get_environ();
        for (const auto& pair : env) {
            const size_t eq = pair.find('=');
            envp = g_environ_setenv(envp, pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(),
                                    TRUE);
        }
        const bool started =
            g_spawn_async_with_pipes(nullptr, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                     nullptr, &pid, nullptr, nullptr, &err, nullptr);
        g_strfreev(envp);
        if (started) g_unix_set_fd_nonblocking(err, TRUE, nullptr);
        return started;
    }
    void read() {
        char buffer[8192];
        ssize_t n;
        while (err >= 0 && (n = ::read(err, buffer, sizeof buffer)) > 0) {
            console.append(buffer, static_cast<size_t>(n));
            // Only the recent part is looked at.
            if (console.size() > (1 << 20)) console.erase(0, console.size() - (1 << 19));
        }
    }
    void stop() {
        if (!pid) return;
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (err >= 0) close(err);
        pid = 0;
    }
};

// Waits up to `seconds` for `done`, reading the children's output meanwhile.
template <typename Done>
bool waitUntil(double seconds, std::vector<Child*> children, Done done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1e3));
    while (Clock::now() < deadline) {
        for (Child* child : children) child->read();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--bare") == 0) {
        return runBareWindow(argv[2], argc >= 4 && std::strcmp(argv[3], "--events") == 0);
    }

    int seconds = 120, settle = 20, memoryMinutes = 0;
    bool quietDevice = false, trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "0";
        if (name == "--seconds") seconds = std::atoi(value);
        if (name == "--settle") settle = std::atoi(value);
        if (name == "--memory-minutes") memoryMinutes = std::atoi(value);
        if (name == "--quiet-device") quietDevice = true;
        if (name == "--trace") trace = true;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display (run under xvfb-run -a)\n");
        return 2;
    }
    const std::string sandbox = testing_support::enterSandboxFolders("orvalle-idle-bench");
    const std::string tmp = fs::temp_directory_path().string();
    // No session bus: the program runs alone, as the other benchmarks run it.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + tmp + "/orvalle-bench-no-bus").c_str(), 1);

    // The demo device and its cloud.
    const std::string settings = sandbox + "/demo-settings.json";
    Child simulator;
    std::vector<std::string> simCommand = {ORVALLE_SIM_EXECUTABLE, "--demo-auto-sign-in",
                                           "--settings-out", settings};
    if (quietDevice) simCommand.push_back("--demo-quiet");
    if (!simulator.start(simCommand, {}) ||
        !waitUntil(20, {&simulator}, [&] { return fs::exists(settings); })) {
        std::fprintf(stderr, "the simulator did not start\n%s", simulator.console.c_str());
        simulator.stop();
        return 1;
    }

    // The program, signing in by itself.
    Child program;
    if (!program.start({ORVALLE_EXECUTABLE},
                       {"ORVALLE_SETTINGS=" + settings, "G_MESSAGES_DEBUG=Orvalle"})) {
        simulator.stop();
        return 1;
    }
    if (!waitUntil(60, {&program, &simulator},
                   [&] { return program.console.find("/#/desktop?") != std::string::npos; })) {
        std::fprintf(stderr, "the program never asked for the desktop page\n");
        program.stop();
        simulator.stop();
        return 1;
    }
    const auto desktopAt = Clock::now();

    // The bare window, loading the same page file from a gateway of its own.
    ZMLocalGateway gateway(ZMLocalGateway::bundledDocumentRoot(),
                           ZMLocalGatewayUpstream::standard());
    std::string error;
    if (!gateway.start(0, &error)) {
        std::fprintf(stderr, "gateway: %s\n", error.c_str());
        program.stop();
        simulator.stop();
        return 1;
    }
    const std::string url =
        "http://127.0.0.1:" + std::to_string(gateway.port()) + "/rozo/index.html/#/desktop";
    Child bare;
    std::vector<std::string> bareCommand = {fs::read_symlink("/proc/self/exe").string(), "--bare",
                                            url};
    if (!quietDevice) bareCommand.push_back("--events");
    bare.start(bareCommand, {});

    std::printf("settling for %d s after the desktop page was asked for\n", settle);
    std::fflush(stdout);
    waitUntil(settle, {&program, &bare, &simulator}, [] { return false; });
    const double startedAfter = std::chrono::duration<double>(Clock::now() - desktopAt).count();

    FrameCounter frames;
    if (frames.available()) {
        frames.watch({{static_cast<pid_t>(program.pid), 0}, {static_cast<pid_t>(bare.pid), 1}});
    }
    const Memory programMemoryStart = memoryOf(program.pid), bareMemoryStart = memoryOf(bare.pid);
    auto programStart = sampleThreads(program.pid), bareStart = sampleThreads(bare.pid);
    auto programLast = programStart;
    uint64_t framesBefore = 0;
    for (int second = 0; second < seconds; ++second) {
        waitUntil(1.0, {&program, &bare, &simulator}, [] { return false; });
        // Alternating which tree is read first.
        std::map<std::string, ThreadSample> programNow, bareNow;
        if (second % 2 == 0) {
            programNow = sampleThreads(program.pid);
            bareNow = sampleThreads(bare.pid);
        } else {
            bareNow = sampleThreads(bare.pid);
            programNow = sampleThreads(program.pid);
        }
        if (trace) {
            std::string busy;
            for (const auto& [key, sample] : programNow) {
                auto earlier = programLast.find(key);
                const double cpu =
                    sample.cpu - (earlier == programLast.end() ? 0 : earlier->second.cpu);
                if (cpu >= 0.01) {
                    char part[128];
                    std::snprintf(part, sizeof part, " %s=%.2f", sample.name.c_str(), cpu);
                    busy += part;
                }
            }
            const Totals second1 = used(programLast, programNow);
            const uint64_t drawn = frames.frames(0);
            std::printf("t=%5.0f s cpu %.2f s, %llu switches, %llu frames%s\n",
                        startedAfter + second + 1, second1.cpu,
                        static_cast<unsigned long long>(second1.switches),
                        static_cast<unsigned long long>(drawn - framesBefore), busy.c_str());
            framesBefore = drawn;
            std::fflush(stdout);
        }
        programLast = programNow;
        if (second == seconds - 1) {
            const Totals p = used(programStart, programNow), b = used(bareStart, bareNow);
            if (trace) {
                std::printf("threads over the watch:\n");
                printThreads("program", programStart, programNow);
                printThreads("bare", bareStart, bareNow);
            }
            const Memory programMemoryEnd = memoryOf(program.pid),
                         bareMemoryEnd = memoryOf(bare.pid);
            std::printf(
                "watched %d s from %.0f s after the desktop page was asked for\n"
                "program: %.2f CPU-s (%.2f%% of a core), %.1f context switches/s, %llu frames, "
                "PSS %.1f -> %.1f MiB, private %.1f -> %.1f MiB, %d web processes\n"
                "bare:    %.2f CPU-s (%.2f%% of a core), %.1f context switches/s, %llu frames, "
                "PSS %.1f -> %.1f MiB, private %.1f -> %.1f MiB, %d web processes\n"
                "ratio of CPU-s program/bare %.2f\n",
                seconds, startedAfter, p.cpu, 100.0 * p.cpu / seconds,
                static_cast<double>(p.switches) / seconds,
                static_cast<unsigned long long>(frames.frames(0)), programMemoryStart.pss,
                programMemoryEnd.pss, programMemoryStart.priv, programMemoryEnd.priv,
                webProcesses(program.pid), b.cpu, 100.0 * b.cpu / seconds,
                static_cast<double>(b.switches) / seconds,
                static_cast<unsigned long long>(frames.frames(1)), bareMemoryStart.pss,
                bareMemoryEnd.pss, bareMemoryStart.priv, bareMemoryEnd.priv, webProcesses(bare.pid),
                b.cpu > 0 ? p.cpu / b.cpu : 0.0);
            std::fflush(stdout);
        }
    }

    if (memoryMinutes > 0) {
        const Memory programFirst = memoryOf(program.pid), bareFirst = memoryOf(bare.pid);
        Memory programLastMemory = programFirst, bareLast = bareFirst;
        for (int minute = 1; minute <= memoryMinutes; ++minute) {
            waitUntil(60, {&program, &bare, &simulator}, [] { return false; });
            programLastMemory = memoryOf(program.pid);
            bareLast = memoryOf(bare.pid);
            std::printf(
                "memory after %d min more: program PSS %.1f MiB, private %.1f MiB; bare PSS "
                "%.1f MiB, private %.1f MiB\n",
                minute, programLastMemory.pss, programLastMemory.priv, bareLast.pss, bareLast.priv);
            std::fflush(stdout);
        }
        const auto drift = [](double from, double to) { return 100.0 * (to - from) / from; };
        std::printf(
            "private memory over %d min: program %.1f -> %.1f MiB (%+.2f%%), bare %.1f -> %.1f "
            "MiB (%+.2f%%)\n",
            memoryMinutes, programFirst.priv, programLastMemory.priv,
            drift(programFirst.priv, programLastMemory.priv), bareFirst.priv, bareLast.priv,
            drift(bareFirst.priv, bareLast.priv));
    }

    bare.stop();
    program.stop();
    simulator.stop();
    gateway.stop();
    std::error_code ec;
    fs::remove_all(sandbox, ec);
    return 0;
}
