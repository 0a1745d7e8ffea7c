// One side of the gateway benchmark, as a process of its own so that its CPU time can be read
// from /proc: either the simulated device ("device"), or the local gateway serving a bundle and
// forwarding to that device ("gateway"). Prints "port <n>" once listening, then runs until
// SIGINT or SIGTERM. Listens on 127.0.0.1 only.
//
//   orvalle-bench-host device
//   orvalle-bench-host gateway <document root> <device port>
#include "platform/GObjectRef.h"
#include "sim/SimServer.h"
#include "support/SandboxFolders.h"
#include "support/SimulatedDeviceChoice.h"
#include "web_desktop/ZMLocalGateway.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

void runUntilSignalled() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;  // removed below, with the other signal's source
    };
    guint interrupt = g_unix_signal_add(SIGINT, quit, loop);
    guint terminate = g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(interrupt);
    g_source_remove(terminate);
    g_main_loop_unref(loop);
}

void announce(uint16_t port) {
    std::printf("port %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
}

int runDevice() {
    sim::SimServer device("bench-device");
    if (!device.start()) return 1;
    const auto pong = sim::resultReply(sim::KeyConvention::Code, 0, "", sim::json{{"pong", 1}});
    device.script("GET", "/bench/ping", pong);
    device.script("POST", "/bench/ping", pong);
    // The request log would grow without end in a long run.
    device.setFallback([&device](const sim::SimRequest&) { return sim::emptyReply(404); });
    announce(device.port());
    GSourceRef trim(g_timeout_source_new_seconds(1));
    g_source_set_callback(
        trim.get(),
        [](gpointer server) -> gboolean {
            static_cast<sim::SimServer*>(server)->clearLog();
            return G_SOURCE_CONTINUE;
        },
        &device, nullptr);
    g_source_attach(trim.get(), nullptr);
    runUntilSignalled();
    trim.reset();
    device.stop();
    return 0;
}

int runGateway(const std::string& root, uint16_t devicePort) {
    testing_support::chooseSimulatedDevice(devicePort, true);
    ZMLocalGateway gateway(std::filesystem::absolute(root).lexically_normal().string(),
                           ZMLocalGatewayUpstream::standard());
    std::string error;
    if (!gateway.start(0, &error)) {
        std::fprintf(stderr, "orvalle-bench-host: %s\n", error.c_str());
        return 1;
    }
    announce(gateway.port());
    runUntilSignalled();
    gateway.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string sandbox = testing_support::enterSandboxFolders("orvalle-bench-host");
    if (sandbox.empty()) return 2;
    std::string role = argc > 1 ? argv[1] : "";
    int status = 2;
    if (role == "device" && argc == 2) {
        status = runDevice();
    } else if (role == "gateway" && argc == 4) {
        status = runGateway(argv[2], static_cast<uint16_t>(std::atoi(argv[3])));
    } else {
        std::fprintf(stderr,
                     "usage: orvalle-bench-host device\n"
                     "       orvalle-bench-host gateway <document root> <device port>\n");
    }
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
    return status;
}
