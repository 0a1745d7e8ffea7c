#include "app/OrvalleApplication.h"
#include "app/ProgramServices.h"
#include "platform/Console.h"
#include "platform/SoftwareRendering.h"
#include "platform/UserDefaults.h"

#include <csignal>

int main(int argc, char** argv) {
    // Without a GPU the windows draw with cairo rather than GL on a software rasteriser. The
    // environment is changed first, before any thread that could read it is started.
    software_rendering::chooseWindowRenderer();
    // The console's lines (debug lines when G_MESSAGES_DEBUG names the program's domain, and
    // warnings) all go to standard error.
    console::useStandardError();
    // A library's notice of what the program chose itself (no GL without a GPU) is a debug line.
    console::useProgramWriter();
    // A peer that hangs up mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The preferences store opens first: its first use clears away what a write interrupted in an
    // earlier run left beside the file, before anything of this run writes it.
    UserDefaults::standardUserDefaults();
    orvalle::installProgramServices();
    auto app = OrvalleApplication::create();
    return app->run(argc, argv);
}
