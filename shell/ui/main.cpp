#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "platform/UserDefaults.h"
#include "services/ServiceStartup.h"
#include "services/ZMFunctionTools.h"
#include "shell/ui/OrvalleApplication.h"
#include "transfers/ZMAppUpdateService.h"
#include "transfers/ZMNetWorkTransmitManager.h"

#include <csignal>
#include <memory>

int main(int argc, char** argv) {
    // A peer that hangs up mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The preferences store opens first: its first use clears away what a write interrupted in an
    // earlier run left beside the file, before anything of this run writes it.
    UserDefaults::standardUserDefaults();
    // The process-wide services are made here, on the main thread, before anything else can
    // make them elsewhere.
    orvalle::startServices();
    // The pages, pickers and shell reach the transfer module through the service object.
    ZMFunctionTools::setTransferLinkServices(
        ZMNetWorkTransmitManager::shareNetWorkTransmitManager());
    // The login page's update commands download and open the new image through this.
    AppUpdateServices::install(std::make_shared<ZMAppUpdateService>());
    // File viewing opens the player windows through this factory.
    BRGtkPlayerWindowFactory::install();
    auto app = OrvalleApplication::create();
    return app->run(argc, argv);
}
