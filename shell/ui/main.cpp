#include "shell/ui/OrvalleApplication.h"

#include <csignal>

int main(int argc, char** argv) {
    // A peer that hangs up mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto app = OrvalleApplication::create();
    return app->run(argc, argv);
}
