// Hosts the transfer engine in a process of its own, so that tests can kill it in the middle of
// a transfer and start it again on the same database:
//
//   orvalle_engine_host --port P --db DIR --log DIR --device-port N --grant DIR
//                       [--file-size-limit BYTES]
//
// The data reader answers 127.0.0.1:N with the token "host-token" and grants the files under the
// --grant folder. Prints "READY <secret>" once the middleware serves, then runs until killed.
// --file-size-limit makes every file of the process stop growing at that size (as a full disk).
#include "engine/transfer/ZMPPCEngine.h"
#include "platform/Console.h"

#include <glib.h>

#include <sys/resource.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

int main(int argc, char** argv) {
    // Standard output carries the READY line alone.
    console::useStandardError();
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    for (const char* required : {"--port", "--db", "--log", "--device-port", "--grant"}) {
        if (!options.count(required)) {
            std::fprintf(stderr, "orvalle_engine_host: %s is required\n", required);
            return 2;
        }
    }
    if (options.count("--file-size-limit")) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlim_t limit = std::strtoull(options["--file-size-limit"].c_str(), nullptr, 10);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    auto reader = std::make_shared<OVPPCDataReader>();
    uint16_t devicePort = static_cast<uint16_t>(std::atoi(options["--device-port"].c_str()));
    std::string grant = options["--grant"] + "/";
    reader->setDeviceIpBlock([] { return std::string("127.0.0.1"); });
    reader->setDevicePortBlock([devicePort] { return devicePort; });
    reader->setDeviceTokenBlock([] { return std::string("host-token"); });
    reader->setOpenPermission(
        [grant](const std::string& path) { return path.rfind(grant, 0) == 0; });
    auto engine = ZMPPCEngine::singlePPCEngine();
    int rc = engine->ppcInitHttpServerWithPort(
        std::atoi(options["--port"].c_str()), options["--db"], options["--log"], reader,
        [](const std::string& line) { std::fprintf(stderr, "engine: %s\n", line.c_str()); });
    if (rc != 0) return 1;
    std::printf("READY %s\n", engine->requestSecret().c_str());
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
