#include "services/ServiceStartup.h"

#include "platform/NetworkEnvironment.h"
#include "platform/ThreadCheck.h"
#include "services/OVWebSocketManage.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpSession.h"
#include "services/ZMSDKTools.h"

namespace orvalle {

void startServices() {
    ORVALLE_ASSERT_MAIN_THREAD();
    // The program talks to the production servers from its first request on, whichever part
    // of it reaches the device manager first.
    ZMSDKTools::setEnvironment(ZMSDKTools::kProductionEnvironment);
    NetworkEnvironment::shared();
    ZMDeviceManager::shareDeviceManager();
    ZMFunctionTools::shareFunctionTools();
    ZMHttpSession::shared();
    OVWebSocketManage::shareManager();
}

}  // namespace orvalle
