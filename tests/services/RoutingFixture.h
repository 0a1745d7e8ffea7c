// Device routing against the simulator: the chosen device is the simulated one, reached directly
// at 127.0.0.1 (its web server is the simulator's device server), a fake desktop shell gives the
// local gateway's port, a fake transfer link counts network-change calls, and the process's
// tunnel engine relays to 127.0.0.1 (the "tunnelRelayHost" of the test settings).
#pragma once

#include "engine/tunnel/ZMTutkEngine.h"
#include "services/DeviceServicesFixture.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "support/FakeShell.h"

#include <atomic>

class FakeTransferLink final : public TransferLinkServices {
  public:
    void networkStateChanged() override { ++calls; }
    std::atomic<int> calls{0};
};

class RoutingTest : public DeviceServicesTest {
  protected:
    using json = nlohmann::ordered_json;

    // The completion triple of the service object.
    struct Triple {
        int64_t code = 99999;
        json data;
        std::string message;
    };

    void SetUp() override {
        DeviceServicesTest::SetUp();
        gatewayPort = ZMTutkEngine::findFreePort();
        ZMFunctionTools::setShellServices(std::make_shared<FakeShell>(gatewayPort));
        ZMFunctionTools::setTransferLinkServices(link);
        engine = ZMTutkEngine::singleTunnelWithLogBlock(nullptr);
        engine->setDeviceNgixPort(sim.device().port());

        auto device = std::make_shared<ZMDeviceInfo>();
        device->device_id = sim::SimDeviceServices::kDeviceId;
        device->device_tutk_uuid = sim::SimDeviceServices::kP2PUUID;
        device->ip = "127.0.0.1";
        device->deviceIp = "127.0.0.1";
        device->devicePort = std::to_string(sim.device().port());
        device->connectType = 0;
        ZMDeviceManager::shareDeviceManager().setCurrentConnectDevice(device);
        auto detail = std::make_shared<ZMDeviceDetailInfo>();
        detail->device_id = device->device_id;
        detail->wan_wired_ip = "127.0.0.1";
        manager().setCurrentConnectDetailDevice(detail);
        manager().setDeviceSupportFunctionsDic(json{{"supportGlobalMode", 1}});
        manager().setDeviceToken("kid-77");
        manager().setAccessToken("tok-5");
    }

    void TearDown() override {
        engine->stopNormalTunnelNeedResetPort(true);
        ZMFunctionTools::setShellServices(nullptr);
        ZMFunctionTools::setTransferLinkServices(nullptr);
    }

    static ZMFunctionTools& tools() { return ZMFunctionTools::shareFunctionTools(); }

    void openTunnel() {
        engine->startNormalTunnelWithP2PUUID(sim::SimDeviceServices::kP2PUUID, true, "", "", false);
        ASSERT_TRUE(engine->isOpenNormalTunnel());
    }

    // Collects the completions of one call; `arrived()` runs the main context until one came.
    struct TripleCatcher {
        std::shared_ptr<int> calls = std::make_shared<int>(0);
        std::shared_ptr<Triple> value = std::make_shared<Triple>();
        ZMFunctionTools::TripleResponseBlock block() const {
            return [calls = calls, value = value](int64_t code, const json& data,
                                                  const std::string& message) {
                ++*calls;
                *value = Triple{code, data, message};
            };
        }
        bool arrived(double seconds = 5.0) const {
            return testing_support::waitFor([this] { return *calls > 0; }, seconds);
        }
    };

    static Triple awaitTriple(
        const std::function<void(ZMFunctionTools::TripleResponseBlock)>& start) {
        TripleCatcher catcher;
        start(catcher.block());
        EXPECT_TRUE(catcher.arrived());
        EXPECT_EQ(*catcher.calls, 1);
        return *catcher.value;
    }

    static std::string localized(const char* key) {
        return tools().localizedStringFromKeyString(key);
    }

    uint16_t gatewayPort = 0;
    std::shared_ptr<FakeTransferLink> link = std::make_shared<FakeTransferLink>();
    std::shared_ptr<ZMTutkEngine> engine;
};
