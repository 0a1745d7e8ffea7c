// The simulator with the account's and device's services installed, a signed-in account and a
// chosen device in the device manager.
#pragma once

#include "services/HttpClientFixture.h"
#include "services/PictureFixtures.h"

#include "services/ZMSDKTools.h"
#include "sim/SimAccountServices.h"

#include <memory>
#include <string>

namespace account_fixture {

inline std::string httpLog() {
    return testing_support::readLogFile(ZMSDKTools::appLogPath() + "/HttpRequstLog.txt");
}

}  // namespace account_fixture

class AccountServicesTest : public HttpClientTest {
  protected:
    static constexpr const char* kDeviceId = "sim-device-1";

    void SetUp() override {
        HttpClientTest::SetUp();
        sim.pointBuildSettingsAtCloud();
        account = std::make_unique<sim::SimAccountServices>(sim);
        ZMDeviceManager& m = manager();
        m.setAccessToken(account->accessToken());
        m.setDeviceToken(account->deviceToken());
        auto device = std::make_shared<ZMDeviceInfo>();
        device->device_id = kDeviceId;
        device->connectType = 1;
        m.setCurrentConnectDevice(device);
        m.setDeviceSupportFunctionsDic(std::nullopt);  // device requests go through the cloud
    }

    static ZMDeviceManager& manager() { return ZMDeviceManager::shareDeviceManager(); }

    // Device requests straight to the simulated device on the local network.
    void reachDeviceDirectly() {
        auto device = std::make_shared<ZMDeviceInfo>(*manager().currentConnectDevice());
        device->connectType = 0;
        device->deviceIp = "127.0.0.1";
        device->devicePort = std::to_string(sim.device().port());
        manager().setCurrentConnectDevice(device);
        manager().setDeviceSupportFunctionsDic(json{{"supportGlobalMode", 1}});
    }

    // Starts an operation with a completion and runs the main context until it has run.
    template <typename Start>
    ZMResponseInfo run(Start start, Delivery* seen = nullptr) {
        Delivery delivery;
        start(delivery.block());
        EXPECT_TRUE(delivery.arrived());
        EXPECT_EQ(*delivery.calls, 1);
        if (seen) *seen = delivery;
        return delivery.info->value_or(ZMResponseInfo{});
    }

    std::unique_ptr<sim::SimAccountServices> account;
};
