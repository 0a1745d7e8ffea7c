// Runs the device-and-cloud simulator on loopback until interrupted, for trying the program by
// hand: the fake cloud, the fake device with its two WebSockets, and the answer to the
// local-network probe. Ports are free ones unless given:
//
//   orvalle-sim [--cloud-port N] [--device-port N] [--lan-port N] [--demo]
//               [--demo-auto-sign-in] [--demo-quiet] [--settings-out FILE] [--keep-files]
//
// --demo answers the demo account to the login page (which then fills in its form), prints it,
// and has the device push a greeting and then a device event every 30 s on its web-server
// socket (--demo-quiet: the demo without these pushes); --settings-out writes a settings file
// that points the program at this simulator.
// The device's files live in a temporary folder made at start (the user's own space with sample
// pictures, a video, music and documents); it is removed when the simulator stops, uploads
// included, unless --keep-files is given.
#include "platform/GObjectRef.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimDemoFiles.h"
#include "sim/SimFileService.h"
#include "sim/SimFileServices.h"
#include "sim/SimLanResponder.h"
#include "sim/SimTranscoder.h"
#include "sim/SimUpdateOffer.h"
#include "sim/Simulator.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

struct Options {
    uint16_t cloudPort = 0;
    uint16_t devicePort = 0;
    uint16_t lanPort = 0;
    bool demo = false;
    bool autoSignIn = false;
    bool quiet = false;
    bool keepFiles = false;
    std::string settingsOut;
};

// The device's file folder, removed with everything in it when the simulator stops (unless kept).
class FilesFolder {
  public:
    // Makes a fresh folder under the temporary folder; path() is empty when that failed.
    explicit FilesFolder(bool keep) : keep_(keep) {
        gchar* pattern = g_build_filename(g_get_tmp_dir(), "orvalle-sim-files-XXXXXX", nullptr);
        path_ = pattern;
        g_free(pattern);
        if (!g_mkdtemp(path_.data())) path_.clear();
    }
    ~FilesFolder() {
        if (path_.empty() || keep_) return;
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        if (error) {
            std::fprintf(stderr, "orvalle-sim: could not remove %s: %s\n", path_.c_str(),
                         error.message().c_str());
        }
    }
    FilesFolder(const FilesFolder&) = delete;
    FilesFolder& operator=(const FilesFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    bool keep_;
    std::string path_;
};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: orvalle-sim [--cloud-port N] [--device-port N] [--lan-port N] [--demo]\n"
                 "                   [--demo-auto-sign-in] [--demo-quiet] [--settings-out FILE]\n"
                 "                   [--keep-files]\n"
                 "Serves a fake cloud and a fake device on 127.0.0.1 and answers the\n"
                 "local-network probe on UDP; every port is a free one unless given.\n"
                 "--demo offers the demo account to the login page (--demo-auto-sign-in: and\n"
                 "has the page sign in by itself) and pushes demo device events on the\n"
                 "device's WebSocket (--demo-quiet: none); --settings-out writes\n"
                 "a settings file that points the program at this simulator.\n"
                 "The device's files (sample pictures, video, music and documents in the\n"
                 "user's own space) are made in a temporary folder, which is removed when\n"
                 "the simulator stops unless --keep-files is given.\n");
}

std::optional<uint16_t> portFrom(const char* text) {
    if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text) ||
        std::strlen(text) > 5) {
        return std::nullopt;
    }
    long value = std::strtol(text, nullptr, 10);
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Reads the options; none on a mistake (after saying what it was).
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            usage(stdout);
            std::exit(0);
        }
        if (name == "--demo") {
            options.demo = true;
            continue;
        }
        if (name == "--demo-auto-sign-in") {
            options.demo = true;
            options.autoSignIn = true;
            continue;
        }
        if (name == "--demo-quiet") {
            options.demo = true;
            options.quiet = true;
            continue;
        }
        if (name == "--keep-files") {
            options.keepFiles = true;
            continue;
        }
        if (name == "--settings-out") {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "orvalle-sim: --settings-out needs a file name\n");
                return std::nullopt;
            }
            options.settingsOut = argv[++i];
            continue;
        }
        uint16_t* target = name == "--cloud-port"    ? &options.cloudPort
                           : name == "--device-port" ? &options.devicePort
                           : name == "--lan-port"    ? &options.lanPort
                                                     : nullptr;
        if (!target) {
            std::fprintf(stderr, "orvalle-sim: unknown option %s\n", name.c_str());
            return std::nullopt;
        }
        auto port = portFrom(i + 1 < argc ? argv[i + 1] : nullptr);
        if (!port) {
            std::fprintf(stderr, "orvalle-sim: %s needs a port from 1 to 65535\n", name.c_str());
            return std::nullopt;
        }
        *target = *port;
        ++i;
    }
    return options;
}

// Writes the settings that point the program at the simulator: its cloud bases, the probe
// target of its local-network answer and the tunnel's relay host. The other settings stay the
// built-in ones, which the simulator checks signatures with too.
bool writeSettings(const std::string& path, const sim::Simulator& simulator,
                   const std::string& lanTarget) {
    const std::string cloud = simulator.cloudBaseUrl();
    const nlohmann::json settings = {{"cloudApiBaseProduction", cloud},
                                     {"cloudApiBaseTest", cloud},
                                     {"cloudImageBaseProduction", cloud + "/public"},
                                     {"cloudImageBaseTest", cloud + "/public"},
                                     {"tunnelRelayHost", "127.0.0.1"},
                                     {"lanProbeTargets", nlohmann::json::array({lanTarget})}};
    const std::string partial = path + ".part";
    FILE* file = std::fopen(partial.c_str(), "w");
    if (!file) return false;
    const std::string text = settings.dump(2) + "\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fclose(file) == 0 && ok;
    ok = ok && std::rename(partial.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(partial.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        usage(stderr);
        return 2;
    }
    sim::Simulator simulator;
    if (!simulator.start(options->cloudPort, options->devicePort)) {
        std::fprintf(stderr, "orvalle-sim: cannot listen on 127.0.0.1 (is a port taken?)\n");
        return 1;
    }
    // The demo account and its device: login chain, routing, account services, the service
    // ports and the device's two WebSockets.
    sim::SimDemoDevice demo(simulator);
    sim::SimLoginServices& loginServices = demo.login();
    loginServices.setDemo(options->demo);
    loginServices.setAutoSignIn(options->autoSignIn);
    // The sign-in page's links (forgotten password, new account, terms) and the account menu's
    // help and site; no newer version is offered, so the program reads as up to date.
    sim::SimUpdateOffer updateOffer(simulator);
    // The device answers the probe for itself, from 127.0.0.1.
    SimLanResponder lan(options->lanPort);
    if (lan.port() == 0) {
        std::fprintf(stderr, "orvalle-sim: cannot listen on UDP 127.0.0.1:%u\n",
                     static_cast<unsigned>(options->lanPort));
        return 1;
    }
    lan.addDevice(sim::SimDeviceServices::kDeviceId, "127.0.0.1");
    // The device's files: the demo tree in a temporary folder, served with downloads, ranges and
    // resumable uploads.
    FilesFolder folder(options->keepFiles);
    const std::string& filesRoot = folder.path();
    if (filesRoot.empty()) {
        std::fprintf(stderr, "orvalle-sim: cannot make the device's file folder\n");
        return 1;
    }
    if (!sim::SimDemoFiles::populate(filesRoot)) {
        std::fprintf(stderr, "orvalle-sim: cannot write the demo files in %s\n", filesRoot.c_str());
        return 1;
    }
    sim::SimFileService files(simulator.device(), filesRoot);
    // The device's transcoder: a short HLS stream made now, served to each session.
    sim::SimTranscoder transcoder(simulator.device(), 10);
    // Feedback with its pictures and logs, wallpapers and container logs.
    sim::SimFileServices uploads(simulator);
    uploads.storeWallpapersUnder(filesRoot);
    for (const auto& container : sim::SimDemoDevice::containers()) {
        const std::string id = container.value("id", std::string());
        uploads.setContainerLog(id, "[" + container.value("name", std::string()) + "] started\n[" +
                                        container.value("name", std::string()) + "] ready\n");
    }
    // Ctrl-C, SIGTERM and a closed terminal (SIGHUP) stop it cleanly (and remove its files) from
    // the moment it prints its addresses: whoever reads them may stop it straight away.
    GMainLoopRef loop(g_main_loop_new(nullptr, FALSE));
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, loop.get());
    g_unix_signal_add(SIGTERM, quit, loop.get());
    g_unix_signal_add(SIGHUP, quit, loop.get());
    std::printf("cloud:  %s\ndevice: %s\nlan:    %s\nfiles:  %s\n",
                simulator.cloudBaseUrl().c_str(), simulator.deviceBaseUrl().c_str(),
                lan.target().c_str(), filesRoot.c_str());
    if (options->demo) {
        std::printf("demo account: %s\ndemo password: %s\ndemo device: %s\n",
                    loginServices.account().account.c_str(),
                    loginServices.account().password.c_str(), sim::SimDeviceServices::kDeviceId);
    }
    if (!options->settingsOut.empty() &&
        !writeSettings(options->settingsOut, simulator, lan.target())) {
        std::fprintf(stderr, "orvalle-sim: cannot write %s\n", options->settingsOut.c_str());
        return 1;
    }
    std::fflush(stdout);
    // In the demo the device greets the program a few seconds after its web-server socket opens,
    // then sends a device event every 30 s, so that a person sees pushes arrive on the desktop.
    if (options->demo && !options->quiet) {
        g_timeout_add_seconds(
            1,
            [](gpointer data) -> gboolean {
                static_cast<sim::SimDemoDevice*>(data)->tick(
                    static_cast<double>(g_get_monotonic_time()) / 1e6);
                return G_SOURCE_CONTINUE;
            },
            &demo);
    }
    g_main_loop_run(loop.get());
    simulator.stop();
    return 0;
}
