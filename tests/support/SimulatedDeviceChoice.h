// Makes the simulated device the chosen device of the device manager, reached directly at
// 127.0.0.1:<port> (connect type 0), so that the device request base points at the simulator.
// Header-only, so that the benchmarks share it.
#pragma once

#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"

#include <cstdint>
#include <memory>
#include <string>

namespace testing_support {

// `globalMode`: whether the device's function list holds "supportGlobalMode" (without it, device
// requests go to the cloud API base). The network status is set to "reachable".
inline void chooseSimulatedDevice(uint16_t port, bool globalMode = true) {
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    manager.setNetworkStatusForTesting(3);
    auto device = std::make_shared<ZMDeviceInfo>();
    device->connectType = 0;
    device->deviceIp = "127.0.0.1";
    device->devicePort = std::to_string(port);
    manager.setCurrentConnectDevice(device);
    manager.setDeviceSupportFunctionsDic(globalMode
                                             ? nlohmann::ordered_json{{"supportGlobalMode", 1}}
                                             : nlohmann::ordered_json::object());
}

}  // namespace testing_support
