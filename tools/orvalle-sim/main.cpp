// Runs the device-and-cloud simulator on loopback until interrupted, for trying the program by
// hand: the fake cloud, the fake device with its two WebSockets, and the answer to the
// local-network probe. Ports are free ones unless given:
//
//   orvalle-sim [--cloud-port N] [--device-port N] [--lan-port N]
#include "sim/SimAccountServices.h"
#include "sim/SimDeviceServices.h"
#include "sim/SimDeviceSockets.h"
#include "sim/SimFileService.h"
#include "sim/SimLanResponder.h"
#include "sim/Simulator.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct Options {
    uint16_t cloudPort = 0;
    uint16_t devicePort = 0;
    uint16_t lanPort = 0;
};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: orvalle-sim [--cloud-port N] [--device-port N] [--lan-port N]\n"
                 "Serves a fake cloud and a fake device on 127.0.0.1 and answers the\n"
                 "local-network probe on UDP; every port is a free one unless given.\n");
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
    // The device's and the cloud's services as the tests use them: login chain, routing, account,
    // and the device's two WebSockets.
    sim::SimDeviceServices deviceServices(simulator);
    sim::SimAccountServices accountServices(simulator);
    sim::SimDeviceSockets deviceSockets(simulator.device());
    // The device answers the probe for itself, from 127.0.0.1.
    SimLanResponder lan(options->lanPort);
    if (lan.port() == 0) {
        std::fprintf(stderr, "orvalle-sim: cannot listen on UDP 127.0.0.1:%u\n",
                     static_cast<unsigned>(options->lanPort));
        return 1;
    }
    lan.addDevice(sim::SimDeviceServices::kDeviceId, "127.0.0.1");
    // The device's files: a small demo tree in a temporary folder, served with downloads,
    // ranges and resumable uploads.
    gchar* pattern = g_build_filename(g_get_tmp_dir(), "orvalle-sim-files-XXXXXX", nullptr);
    std::string filesRoot = pattern;
    g_free(pattern);
    if (!g_mkdtemp(filesRoot.data())) {
        std::fprintf(stderr, "orvalle-sim: cannot make the device's file folder\n");
        return 1;
    }
    sim::SimFileService::populateDemoTree(filesRoot);
    sim::SimFileService files(simulator.device(), filesRoot);
    std::printf("cloud:  %s\ndevice: %s\nlan:    %s\nfiles:  %s\n",
                simulator.cloudBaseUrl().c_str(), simulator.deviceBaseUrl().c_str(),
                lan.target().c_str(), filesRoot.c_str());
    std::fflush(stdout);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    simulator.stop();
    return 0;
}
