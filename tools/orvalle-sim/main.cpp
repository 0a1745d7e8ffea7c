// Runs the device-and-cloud simulator on loopback until interrupted, for trying the program by
// hand: point the settings' cloud bases at the printed cloud address.
#include "sim/SimAccountServices.h"
#include "sim/SimDeviceServices.h"
#include "sim/SimDeviceSockets.h"
#include "sim/Simulator.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>

int main() {
    sim::Simulator simulator;
    if (!simulator.start()) {
        std::fprintf(stderr, "orvalle-sim: cannot listen on 127.0.0.1\n");
        return 1;
    }
    // The device's and the cloud's services as the tests use them: login chain, routing, account,
    // and the device's two WebSockets.
    sim::SimDeviceServices deviceServices(simulator);
    sim::SimAccountServices accountServices(simulator);
    sim::SimDeviceSockets deviceSockets(simulator.device());
    std::printf("cloud:  %s\ndevice: %s\n", simulator.cloudBaseUrl().c_str(),
                simulator.deviceBaseUrl().c_str());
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
