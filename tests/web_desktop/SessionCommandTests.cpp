// The desktop page's session commands, headless: log-out and its guard, the device switch against
// the simulator's two devices (success and each failure, in the order the simulator saw the
// requests), the session's identity, closing the viewers, quitting, opening a device port in the
// browser, sending on a device WebSocket, the cloud-binding window and the connection type.
#include "engine/tunnel/ZMTutkEngine.h"
#include "media/BRPlayerWindowFactory.h"
#include "platform/Dispatch.h"
#include "services/OVWebSocketManage.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimDeviceSockets.h"
#include "sim/Simulator.h"
#include "web_desktop/DesktopPageHarness.h"
#include "web_desktop/MainJsSessionCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace desktop_test;

ZMDeviceManager& manager() {
    return ZMDeviceManager::shareDeviceManager();
}

// A device reached directly at 127.0.0.1.
void chooseDevice(const std::string& id, const std::string& kid, uint16_t port = 5000) {
    // The device and its token are stored separately in the manager, so both are set here;
    // otherwise a test would pair a new device with the token of an earlier one. The port is kept
    // as text.
    auto device = std::make_shared<ZMDeviceInfo>();
    device->device_id = id;
    device->device_tutk_uuid = "UUID-" + id;
    device->ip = "127.0.0.1";
    device->deviceIp = "127.0.0.1";
    device->devicePort = std::to_string(port);
    manager().setCurrentConnectDevice(device);
    manager().setDeviceToken(kid);
}

// An item that is not in the list gives the list's size, one past the last valid index.
size_t indexOf(const std::vector<std::string>& list, const std::string& item) {
    auto found = std::find(list.begin(), list.end(), item);
    return found == list.end() ? list.size() : static_cast<size_t>(found - list.begin());
}

using SessionCommands = DesktopCommandTest;

TEST_F(SessionCommands, LogOutRunsOnceAtATimeAndEndsInTheLoginWindow) {
    // Each of the four commands must go through the same cycle. When cmd is 66, the second request
    // has the same number as the first, so its refusal is read first and the result of the running
    // log-out after it.
    for (int64_t cmd : {8, 13, 66, 101}) {
        SCOPED_TRACE(cmd);
        shell->calls.clear();
        // The teardown is asked for from a posted task: nothing has started yet.
        EXPECT_EQ(send(cmd), 0u);
        EXPECT_TRUE(native->loading());
        EXPECT_TRUE(shell->calls.empty());
        // A second log-out meanwhile only hears that one is under way.
        EXPECT_EQ(send(66), 1u);
        EXPECT_EQ(nextInfo(66), shapeA());

        // This reply comes from the log-out that was started first, and by then the loading flag
        // has been lowered again, which lets the next round of the loop start.
        EXPECT_EQ(nextInfo(cmd), (json{{"error_code", 0}}));
        EXPECT_FALSE(native->loading());
        // The login window opens only after the teardown has finished.
        EXPECT_EQ(shell->calls,
                  (std::vector<std::string>{"teardown transfers", "teardown done", "window 1"}));
        EXPECT_TRUE(silent());
    }
    // Eight log-outs were sent, two in each round, but only the four that were accepted reached
    // the teardown.
    EXPECT_EQ(link->teardowns, 4);
}

TEST_F(SessionCommands, IdentityClosingTheViewersAndQuitting) {
    chooseDevice("NAS-1", "kid-1");
    auto account = std::make_shared<ZMCloudAccountModel>();
    account->userId = "u-7";
    manager().setCloudAccountModel(account);
    // The port in the reply is the text "8888" and not the device's port, which chooseDevice left
    // at 5000.
    EXPECT_EQ(ask(12),
              (json{{"error_code", 0},
                    {"data", {{"port", "8888"}, {"device_id", "NAS-1"}, {"user_id", "u-7"}}}}));
    // Without a device or an account the keys stay in the reply with empty strings, so the page
    // need not check whether they exist.
    manager().setCurrentConnectDevice(nullptr);
    manager().setCloudAccountModel(nullptr);
    EXPECT_EQ(ask(12)["data"], (json{{"port", "8888"}, {"device_id", ""}, {"user_id", ""}}));

    // 32: the viewers close first, the reply follows the teardown; the log-out flag stays.
    shell->calls.clear();
    EXPECT_EQ(send(32), 0u);
    EXPECT_EQ(nextInfo(32), shapeA());
    EXPECT_EQ(shell->calls, (std::vector<std::string>{"camera deleted (none)", "close photo",
                                                      "teardown transfers", "teardown done"}));
    EXPECT_FALSE(native->loading());

    // 33 answers once the module has started.
    EXPECT_EQ(send(33), 0u);
    EXPECT_EQ(nextInfo(33), shapeA());

    // 49 ends the program once the module is down, and never answers.
    shell->calls.clear();
    send(49);
    EXPECT_TRUE(testing_support::waitFor([&] { return indexOf(shell->calls, "exit") == 2; }));
    EXPECT_EQ(shell->calls,
              (std::vector<std::string>{"teardown transfers", "teardown done", "exit"}));
    EXPECT_TRUE(silent());
}

TEST_F(SessionCommands, CloudBindingWindowOpensUnlessThereIsNoNetwork) {
    struct Case {
        int64_t status;
        bool opens;
    };
    // Statuses 1, 4 and 5 keep the window closed; 0, 2 and 3 open it.
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{3, true},
                          Case{4, false}, Case{5, false}}) {
        SCOPED_TRACE(c.status);
        shell->calls.clear();
        manager().setNetworkStatusForTesting(c.status);
        // Both outcomes give exactly one immediate reply. Whether the window opened can be told
        // only from the reply's content and the recorded shell calls.
        EXPECT_EQ(send(100), 1u) << "answered at once";
        const json info = nextInfo(100);
        if (c.opens) {
            EXPECT_EQ(info, shapeC());
            EXPECT_EQ(shell->calls, std::vector<std::string>{"bind window"});
        } else {
            EXPECT_EQ(info, shapeC(result_code::kNoNetwork, localized("network_error")));
            EXPECT_TRUE(shell->calls.empty());
        }
    }
}

// The device ports and the tunnel: the engine relays to 127.0.0.1 (the test settings' relay host).
class DevicePortCommands : public DesktopCommandTest {
  protected:
    void SetUp() override {
        DesktopCommandTest::SetUp();
        engine = ZMTutkEngine::singleTunnelWithLogBlock(nullptr);
        // 5080 differs from 80 on purpose of the checks below: a request for port 80 on the local
        // network must come out as 5080, which would not show if the two were equal.
        engine->setDeviceNgixPort(5080);
        chooseDevice("NAS-1", "kid-1");
        // The replacement opener records the address and starts no browser. It returns
        // openerWorks, so a test can make the opening fail.
        ZMFunctionTools::setDocumentOpenerForTesting([this](const std::string& uri) {
            opened.push_back(uri);
            return openerWorks;
        });
        // From here on time moves only when a test advances the clock, so the one-second delay is
        // checked without waiting for it.
        clockScope.emplace();
    }
    // The engine and the manager are shared objects that outlive the fixture, so the tunnel and
    // the local-network flag are put back for later tests. The opener captures this fixture and
    // must be removed before the fixture is destroyed.
    void TearDown() override {
        engine->stopNormalTunnelNeedResetPort(true);
        manager().setIsLocalAreaDevice(false);
        ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
        clockScope.reset();
        DesktopCommandTest::TearDown();
    }
    void openTunnel() {
        // The UUID is the one chooseDevice builds for "NAS-1", so the tunnel belongs to the
        // current device.
        engine->startNormalTunnelWithP2PUUID("UUID-NAS-1", true, "", "", false);
        ASSERT_TRUE(engine->isOpenNormalTunnel());
    }

    std::shared_ptr<ZMTutkEngine> engine;
    // It is optional so that the manual clock can begin at the end of SetUp and end before the
    // base class is torn down.
    std::optional<testing_support::ManualClockScope> clockScope;
    dispatch::ManualClock& clock() { return clockScope->clock(); }
    std::vector<std::string> opened;
    // False stands for a browser that could not be started.
    bool openerWorks = true;
};

TEST_F(DevicePortCommands, DevicePortOpensInTheBrowserOneSecondLater) {
    struct Case {
        const char* name;
        bool onLan;
        bool tunnel;
        int64_t port;
        const char* path;
        std::string address;  // "" : -30001 at once; "mapped": the tunnel's local port
    };
    const std::vector<Case> cases = {
        {"web server on the local network", true, false, 80, "/admin",
         "http://127.0.0.1:5080/admin"},
        {"other port, a query", true, false, 8443, "?a=1", "http://127.0.0.1:8443?a=1"},
        {"a path that would name a host", true, false, 9000, "@evil.test/x",
         "http://127.0.0.1:9000/@evil.test/x"},
        {"local network even with a tunnel", true, true, 80, "/", "http://127.0.0.1:5080/"},
        {"tunnel closed", false, false, 80, "/", ""},
        {"through the tunnel", false, true, 9000, "/app", "mapped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        manager().setIsLocalAreaDevice(c.onLan);
        if (c.tunnel) openTunnel();
        const size_t answers = send(48, {{"port", c.port}, {"relatePath", c.path}});
        // A closed tunnel is reported at once, without the one-second delay, and nothing is
        // opened.
        if (c.address.empty()) {
            EXPECT_EQ(answers, 1u);
            EXPECT_EQ(nextInfo(48),
                      shapeB(result_code::kTunnelOpening, localized("tunnel_opening")));
        } else {
            // 0.9 seconds must bring neither a reply nor a browser; the next 0.2 bring the total
            // to 1.1 and pass the mark.
            clock().advance(0.9);
            EXPECT_TRUE(silent()) << "not before a second has passed";
            EXPECT_TRUE(opened.empty());
            clock().advance(0.2);
            EXPECT_EQ(nextInfo(48), shapeB());
            std::string expected = c.address;
            if (expected == "mapped") {
                // The tunnel's local port is not known beforehand, so the expected address is
                // built from the engine's own mapping for device port 9000.
                const auto mappings = engine->mappingPortsDic();
                ASSERT_EQ(mappings.count(9000), 1u);
                expected = "http://127.0.0.1:" + std::to_string(mappings.at(9000)) + "/app";
            }
            EXPECT_EQ(opened, std::vector<std::string>{expected});
        }
        // Each case must start without a tunnel. The fourth opens one, and the fifth, right after
        // it, expects it to be closed.
        engine->stopNormalTunnelNeedResetPort(false);
    }

    // A browser that could not be started is a failure the page hears about.
    openerWorks = false;
    // The last case of the loop left the flag false and the tunnel stopped. Without setting it
    // again the command would be refused before it reached the opener.
    manager().setIsLocalAreaDevice(true);
    send(48, {{"port", 8080}, {"relatePath", "/"}});
    clock().advance(1.0);
    EXPECT_EQ(nextInfo(48), shapeB(result_code::kUrlOpenFailed, localized("url_open_failed")));
}

TEST_F(DevicePortCommands, ConnectionTypeAndItsTunnelLogLine) {
    const std::string tunnelLog = ZMSDKTools::appLogPath() + "/TUTK.txt";
    struct Case {
        const char* name;
        bool onLan;
        bool tunnel;
        int64_t type;
        const char* line;
    };
    // The first case opens a tunnel too and still expects type 0, so the local network is checked
    // before the tunnel. No tunnel gives -1 and the relay gives 2.
    for (const Case& c : {Case{"local network", true, true, 0, "----局域网----"},
                          Case{"no tunnel", false, false, -1, "----tunnel未就绪1----"},
                          Case{"relay", false, true, 2, "----relay----"}}) {
        SCOPED_TRACE(c.name);
        manager().setIsLocalAreaDevice(c.onLan);
        if (c.tunnel) openTunnel();
        EXPECT_EQ(send(102), 1u);
        EXPECT_EQ(nextInfo(102), shapeA(0, "", {{"connectType", c.type}}));
        // The log is polled, so the line may be written after the reply. The search covers the
        // whole file, which works because each case expects a different line.
        EXPECT_TRUE(testing_support::waitFor([&] {
            return testing_support::readLogFile(tunnelLog).find(c.line) != std::string::npos;
        }));
        // The tunnel from the first case has to be gone before the second, which expects -1.
        engine->stopNormalTunnelNeedResetPort(false);
    }
}

TEST_F(SessionCommands, SocketMessagesGoOnTheSocketTheyName) {
    sim::Simulator simulator;
    ASSERT_TRUE(simulator.start());
    sim::SimDeviceSockets sockets(simulator.device());
    // The simulated device answers the health check with an empty 200.
    simulator.device().script("POST", OVWebSocketManage::kHealthCheckPath, sim::emptyReply(200));
    chooseDevice("NAS-1", "kid-1", simulator.device().port());
    manager().setDeviceSupportFunctionsDic(json{{"supportGlobalMode", 1}});
    ZMTutkEngine::singleTunnelWithLogBlock(nullptr)->setDeviceNgixPort(simulator.device().port());
    OVWebSocketManage& manage = OVWebSocketManage::shareManager();
    const std::string port = std::to_string(simulator.device().port());
    // The port is captured by value because the shared socket manager keeps this function, while
    // the string is local to the test.
    manage.setPortLookup([port](const std::string&, OVWebSocketManage::PortAnswer answer) {
        answer(0, json{{"ip", "127.0.0.1"}, {"port", port}}, "");
    });

    const json failed = shapeC(result_code::kMessageSendFailed, localized("message_send_failed"));
    // Nothing open yet, or a socket that does not exist: nothing is sent.
    EXPECT_EQ(ask(75, {{"message", "hello"}}), failed);
    // Naming a socket that does not exist gives the same failure as a socket that is not open yet.
    EXPECT_EQ(ask(75, {{"message", "hello"}, {"socketType", 2}}), failed);

    manage.connectNgWebsocket();
    // The connection is taken as ready once the simulator has received a first text on the
    // web-server socket.
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return sockets.textCount(sim::SimSocketKind::WebServer) > 0; }));
    // Texts sent while connecting are already in the count, so the page's message is recognised by
    // the count rising above this value.
    const size_t before = sockets.textCount(sim::SimSocketKind::WebServer);
    // Here the message is a JSON object instead of a string, and the event name must appear in the
    // text the device received.
    EXPECT_EQ(ask(75, {{"message", {{"event", "ping-page"}}}, {"socketType", 0}}), shapeC());
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return sockets.textCount(sim::SimSocketKind::WebServer) > before; }));
    EXPECT_NE(sockets.latest(sim::SimSocketKind::WebServer)->texts.back().find("ping-page"),
              std::string::npos);
    // An open web-server socket does not help a message that names another one; it is not sent on
    // the open socket instead.
    EXPECT_EQ(ask(75, {{"message", "x"}, {"socketType", 2}}), failed);
    manage.closeNgWebsocket();
}

// The device switch against the simulated account's two devices.
class DeviceSwitch : public DesktopCommandTest {
  protected:
    // The simulator must run before its port is used, and the account supplies the access token
    // before the first device is chosen. The logs are cleared last, so that the request trail
    // holds only what the switch itself asks for.
    void SetUp() override {
        DesktopCommandTest::SetUp();
        ASSERT_TRUE(simulator.start());
        simulator.pointBuildSettingsAtCloud();
        demo = std::make_unique<sim::SimDemoDevice>(simulator);
        manager().setNetworkStatusForTesting(3);
        manager().setAccessToken(demo->login().account().accessToken);
        // Signed in to the first device, as the login page leaves it.
        chooseDevice(sim::SimDeviceServices::kDeviceId, demo->login().account().deviceToken,
                     simulator.device().port());
        manager().setDeviceSupportFunctionsDic(sim::SimDemoDevice::functions()["func"]);
        simulator.device().clearLog();
        simulator.cloud().clearLog();
        // What was recorded when the old module's teardown began and when the window switched.
        shell->onWindowType = [this](uint64_t) { atWindowSwitch = currentDevice(); };
    }
    // The hook captures this fixture, so it is cleared before the base class tears down.
    void TearDown() override {
        shell->onWindowType = nullptr;
        DesktopCommandTest::TearDown();
    }

    // The id and the token are joined in one string, so a session where only one of the two has
    // changed differs from both the old and the new state.
    static std::string currentDevice() {
        auto device = manager().currentConnectDevice();
        return (device ? device->device_id : "(none)") + " " + manager().deviceToken();
    }
    json secondDevice() const { return demo->login().account().devices[1]; }
    // The switch makes a whole chain of requests before it replies, so it is given 15 seconds.
    json switchTo(const json& info) { return ask(10, info, 15.0); }

    sim::Simulator simulator;
    // It is built on the simulator, so it is declared after it and destroyed before it.
    std::unique_ptr<sim::SimDemoDevice> demo;
    std::string atWindowSwitch;
};

TEST_F(DeviceSwitch, SwitchesAfterTheOldModuleIsDownWithTheNewTokenStoredFirst) {
    const std::string kid2 = sim::SimDemoDevice::kSecondDeviceToken;
    // "device_info" wins over "deviceInfo".
    EXPECT_EQ(switchTo({{"device_info", secondDevice()},
                        {"deviceInfo", demo->login().account().devices[0]},
                        {"localAccountLogin", true},
                        {"DeviceAccessToken", kid2}}),
              shapeA());

    // The old module went down before the window switched to the new device, and the new
    // module started after it; the reply came last.
    EXPECT_EQ(shell->calls, (std::vector<std::string>{"teardown transfers", "teardown done",
                                                      "window 4", "start transfers"}));
    // The hook recorded this at the moment of the window call, so it proves that both the device
    // and the token were new by then, not merely at the end.
    EXPECT_EQ(atWindowSwitch, std::string(sim::SimDemoDevice::kSecondDeviceId) + " " + kid2);
    EXPECT_EQ(currentDevice(), atWindowSwitch);

    // The chain asked the new device in order, and the remote domain came last, asked with the
    // new device's token.
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return demo->device().count(sim::SimDeviceServices::Endpoint::RemoteDomain) == 1; }));
    // The trail joins the device's and the cloud's requests in one order, which separate logs
    // could not show.
    const auto trail = demo->device().orderedTrail();
    const std::vector<std::string> chain = {"device:identity",  "device:detail",
                                            "device:functions", "device:localUser",
                                            "cloud:diskStatus", "device:remoteDomain"};
    // The steps must appear in this order, but other requests may lie between them. Each search
    // starts behind the previous match.
    size_t at = 0;
    for (const std::string& step : chain) {
        const size_t found =
            indexOf(std::vector<std::string>(trail.begin() + at, trail.end()), step);
        // A missing step makes indexOf return the length of the remaining part, so at + found
        // equals the trail's size. With 8 entries and at = 3, a missing step gives 3 + 5 = 8, and
        // the check fails.
        ASSERT_LT(at + found, trail.size())
            << step << " missing or out of order in " << testing::PrintToString(trail);
        at += found + 1;
    }
    EXPECT_EQ(trail.back(), "device:remoteDomain");
    const auto domain = demo->device().requestsTo(sim::SimDeviceServices::Endpoint::RemoteDomain);
    EXPECT_EQ(domain.front().jsonBody()["kid"], kid2);
    // None of the detail requests may still carry the first device's token.
    for (const auto& request :
         demo->device().requestsTo(sim::SimDeviceServices::Endpoint::Detail)) {
        EXPECT_EQ(request.jsonBody()["kid"], kid2);
    }
    // The device's own user is the account on such a device.
    EXPECT_EQ(manager().cloudAccountModel()->userId, demo->login().account().userId);
}

TEST_F(DeviceSwitch, AFailedSwitchLeavesTheSessionAsItWas) {
    using Endpoint = sim::SimDeviceServices::Endpoint;
    // The device and token before any attempt; every failed case must leave exactly this pair.
    const std::string before = currentDevice();
    struct Case {
        const char* name;
        json info;
        // It runs after the logs are cleared and just before the switch. The replies it sets apply
        // once, so a later case meets the normal device again.
        std::function<void()> arrange;
        json expected;
        // False for cases that must be refused before a single request goes out.
        bool asksTheDevice;
    };
    const json second = secondDevice();
    const json good = {{"device_info", second},
                       {"localAccountLogin", true},
                       {"DeviceAccessToken", sim::SimDemoDevice::kSecondDeviceToken}};
    // A missing localAccountLogin counts the same as false, even with a token present. When the
    // device itself refuses, its code and msg reach the page unchanged, as with 10011 and 4005.
    // The disk status reply reports no error, yet its status 2 stops the switch with
    // kDiskNotReady. An empty 502 becomes an empty object.
    const std::vector<Case> cases = {
        {"not a local account",
         {{"device_info", second}, {"DeviceAccessToken", "x"}},
         [] {},
         shapeA(result_code::kNotSupported, "---not support----"),
         false},
        {"local account false",
         {{"device_info", second}, {"localAccountLogin", false}},
         [] {},
         shapeA(result_code::kNotSupported, "---not support----"),
         false},
        {"another device's token",
         {{"device_info", second}, {"localAccountLogin", true}, {"DeviceAccessToken", "stale"}},
         [] {},
         json{{"code", 10011}, {"msg", "kid invalid"}},
         true},
        {"the device refuses its detail", good,
         [&] {
             demo->device().setReplyOnce(
                 Endpoint::Detail, sim::resultReply(sim::KeyConvention::Code, 4005, "device busy"));
         },
         json{{"code", 4005}, {"msg", "device busy"}}, true},
        {"the disk is not ready", good,
         [&] {
             demo->device().setReplyOnce(Endpoint::DiskStatus,
                                         sim::resultReply(sim::KeyConvention::ErrorCode, 0, "",
                                                          {{"disk_status", {{"status", 2}}}}));
         },
         json{{"error_code", result_code::kDiskNotReady},
              {"message", ""},
              {"error_msg", ""},
              {"data", json::object()}},
         true},
        {"the device answers nothing usable", good,
         [&] { demo->device().setReplyOnce(Endpoint::Detail, sim::emptyReply(502)); },
         json::object(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell->calls.clear();
        // The trail is checked for each case, so requests of the case before must not remain in
        // it.
        simulator.device().clearLog();
        simulator.cloud().clearLog();
        c.arrange();
        EXPECT_EQ(switchTo(c.info), c.expected);
        // All the checks come before the teardown, so a failure at any of these points leaves the
        // old module running and the window as it was.
        EXPECT_TRUE(shell->calls.empty()) << "no teardown, no window switch";
        EXPECT_EQ(currentDevice(), before);
        // An empty trail is expected exactly when the case is refused locally.
        EXPECT_EQ(demo->device().orderedTrail().empty(), !c.asksTheDevice);
        // The remote domain is the last step of a successful switch, so no failed one may reach
        // it.
        EXPECT_EQ(demo->device().count(Endpoint::RemoteDomain), 0u);
    }
}

}  // namespace
