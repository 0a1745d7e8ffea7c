#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "shell/ui/OrvalleApplication.h"

#include <csignal>

int main(int argc, char** argv) {
    // A peer that hangs up mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // File viewing opens the player windows through this factory.
    BRGtkPlayerWindowFactory::install();
    auto app = OrvalleApplication::create();
    return app->run(argc, argv);
}
