#include "services/ServiceStartup.h"
#include "shell/ui/OrvalleApplication.h"

#include <csignal>

int main(int argc, char** argv) {
    // A peer that hangs up mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The process-wide services are made here, on the main thread, before anything else can
    // make them elsewhere.
    orvalle::startServices();
    auto app = OrvalleApplication::create();
    return app->run(argc, argv);
}
