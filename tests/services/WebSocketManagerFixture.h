// The device's WebSocket manager against the simulated device: a device record pointing at the
// simulator, the tunnel engine's device-side ports, a manual clock for the pings, reopens and the
// watchdog, and a record of every notification the manager posts.
#pragma once

#include "engine/tunnel/ZMTutkEngine.h"
#include "platform/NotificationCenter.h"
#include "services/OVWebSocketManage.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMSDKTools.h"
#include "sim/SimDeviceSockets.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class WebSocketManagerTest : public ::testing::Test {
  protected:
    using json = nlohmann::ordered_json;
    using Kind = sim::SimSocketKind;

    static constexpr const char* kToken = "tokDEV42";
    static constexpr const char* kDeviceId = "DEV-0042";
    static constexpr uint16_t kDeviceInfoWsPort = 7443;  // only ever handed to the fake lookup

    struct Posted {
        json object;
        bool onMain = true;
    };

    void SetUp() override {
        ZMSDKTools::setFreeDiskSpaceSourceForTesting([] { return int64_t{1} << 40; });
        ASSERT_TRUE(sim.start());
        sockets.emplace(sim.device());
        sim.device().script("POST", OVWebSocketManage::kHealthCheckPath, sim::emptyReply(200));

        port = std::to_string(sim.device().port());
        closedPort = std::to_string(ZMTutkEngine::findFreePort());
        setDevice(0, false);
        ZMDeviceManager& devices = ZMDeviceManager::shareDeviceManager();
        devices.setDeviceToken(kToken);
        devices.setDeviceSupportFunctionsDic(json{{"supportGlobalMode", 1}});
        auto engine = ZMTutkEngine::singleTunnelWithLogBlock(nullptr);
        engine->setDeviceNgixPort(sim.device().port());
        engine->setDeviceInfoWsPort(kDeviceInfoWsPort);

        manager = std::make_unique<OVWebSocketManage>();
        manager->setPortLookup(
            [this](const std::string& devicePort, OVWebSocketManage::PortAnswer answer) {
                lookedUp.push_back(devicePort);
                if (lookupFails) {
                    answer(-30001, json(), "tunnel_opening");
                } else {
                    answer(0, json{{"ip", "127.0.0.1"}, {"port", port}}, "");
                }
            });
        manager->setUpdateDeviceIp([this] { ++addressRefreshes; });

        observer = NotificationCenter::defaultCenter().addObserver(
            OVReceiveWebsocketMessageNotification, [this](const json& object) {
                posted.push_back({object, dispatch::isMainThread()});
            });
    }

    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(observer);
        manager.reset();
        ZMSDKTools::setFreeDiskSpaceSourceForTesting(nullptr);
    }

    // The chosen device: reached at 127.0.0.1 (the simulator) unless its connect type and the
    // LAN flag send it to its remote domain, a loopback port where nothing listens.
    void setDevice(int64_t connectType, bool onLan) {
        ZMDeviceInfo device;
        device.ip = "127.0.0.1";
        device.deviceIp = "127.0.0.1";
        device.devicePort = port;
        device.device_id = kDeviceId;
        device.connectType = connectType;
        device.remoteDomain = "127.0.0.1:" + closedPort;
        ZMDeviceManager& devices = ZMDeviceManager::shareDeviceManager();
        devices.setCurrentConnectDevice(std::make_shared<ZMDeviceInfo>(device));
        devices.setIsLocalAreaDevice(onLan);
    }

    bool waitFor(const std::function<bool()>& condition, double seconds = 5.0) {
        return testing_support::waitFor(condition, seconds);
    }

    // Connects the socket of that kind and waits until the device has its hello.
    void connect(Kind kind) {
        size_t before = sockets->textCount(kind);
        if (kind == Kind::WebServer) {
            manager->connectNgWebsocket();
        } else {
            manager->connectDeviceInfoWebsocket();
        }
        ASSERT_TRUE(waitFor([&] { return sockets->textCount(kind) > before; }));
    }

    // Moves the manual clock and waits until the device accepted `accepted` sockets of that kind
    // and the newest one has said hello.
    void advanceUntilReopened(Kind kind, size_t accepted, double seconds) {
        clock.advance(seconds);
        ASSERT_TRUE(waitFor([&] {
            auto newest = sockets->latest(kind);
            return sockets->acceptedCount(kind) == accepted && newest && !newest->texts.empty();
        }));
    }

    std::vector<json> postedObjects() const {
        std::vector<json> objects;
        for (const auto& p : posted) objects.push_back(p.object);
        return objects;
    }

    size_t postedCount(int64_t webType, const std::string& message) const {
        size_t count = 0;
        for (const auto& p : posted) {
            if (p.object == json{{"webType", webType}, {"message", message}}) ++count;
        }
        return count;
    }

    std::string transferLog() const {
        return testing_support::readLogFile(ZMSDKTools::appLogPath() + "/DataTransmit.txt");
    }

    size_t healthChecks() { return sim.device().requestCount(OVWebSocketManage::kHealthCheckPath); }

    testing_support::ManualClockScope clock;
    sim::Simulator sim;
    std::optional<sim::SimDeviceSockets> sockets;
    std::string port;
    std::string closedPort;
    std::unique_ptr<OVWebSocketManage> manager;
    std::vector<Posted> posted;
    NotificationCenter::Token observer = 0;
    std::vector<std::string> lookedUp;
    bool lookupFails = false;
    int addressRefreshes = 0;
};
