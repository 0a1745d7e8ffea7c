#include "app/ProgramServices.h"

#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "services/ServiceStartup.h"
#include "services/ZMFunctionTools.h"
#include "transfers/ZMAppUpdateService.h"
#include "transfers/ZMNetWorkTransmitManager.h"

#include <memory>

namespace orvalle {

void installProgramServices() {
    // The process-wide services are made here, on the main thread, before anything else can
    // make them elsewhere.
    startServices();
    // The pages, pickers and shell reach the transfer module through the service object; the
    // desktop page's host starts it, and its link check opens the device's WebSockets.
    ZMFunctionTools::setTransferLinkServices(
        ZMNetWorkTransmitManager::shareNetWorkTransmitManager());
    // The login page's update commands download and open the new image through this.
    AppUpdateServices::install(std::make_shared<ZMAppUpdateService>());
    // File viewing opens the player windows through this factory.
    BRGtkPlayerWindowFactory::install();
}

}  // namespace orvalle
