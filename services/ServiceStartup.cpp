#include "services/ServiceStartup.h"

#include "platform/NetworkEnvironment.h"
#include "platform/ThreadCheck.h"
#include "services/OVWebSocketManage.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpSession.h"

namespace orvalle {

void startServices() {
    ORVALLE_ASSERT_MAIN_THREAD();
    NetworkEnvironment::shared();
    ZMDeviceManager::shareDeviceManager();
    ZMFunctionTools::shareFunctionTools();
    ZMHttpSession::shared();
    OVWebSocketManage::shareManager();
}

}  // namespace orvalle
