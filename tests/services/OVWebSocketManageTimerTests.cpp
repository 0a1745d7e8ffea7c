// The device's WebSocket manager on the manual clock: pings every 5 s, reopening 2 s after a
// failure or close (and a close operation cancelling it), and the subscription watchdog with the
// health check it runs.
#include "services/WebSocketManagerFixture.h"

#include "engine/transfer/LanDiscovery.h"
#include "services/TransferLinkServices.h"
#include "services/ZMFunctionTools.h"

#include <atomic>

namespace {

TEST_F(WebSocketManagerTest, PingsGoOutEveryFiveSecondsWhileTheSocketIsOpen) {
    connect(Kind::WebServer);
    connect(Kind::Subscription);
    EXPECT_TRUE(manager->hasNgHeartbeatTimer());
    EXPECT_TRUE(manager->hasDeviceInfoHeartbeatTimer());

    clock.advance(4.9);
    testing_support::spinFor(0.05);
    EXPECT_EQ(sockets->pingCount(Kind::WebServer), 0u);
    clock.advance(0.1);
    ASSERT_TRUE(waitFor([&] {
        return sockets->pingCount(Kind::WebServer) == 1 &&
               sockets->pingCount(Kind::Subscription) == 1;
    }));
    // What the pings carry on the wire.
    EXPECT_EQ(sockets->latest(Kind::WebServer)->pings, std::vector<std::string>{""});
    EXPECT_EQ(sockets->latest(Kind::Subscription)->pings, std::vector<std::string>{"zembra"});

    // A reopen keeps the one timer: still one ping per socket every 5 s.
    sockets->closeWith(Kind::WebServer, 1000);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 3; }));
    advanceUntilReopened(Kind::WebServer, 2, 2.0);
    clock.advance(3.0);  // t = 10
    ASSERT_TRUE(waitFor([&] {
        return sockets->pingCount(Kind::WebServer) == 2 &&
               sockets->pingCount(Kind::Subscription) == 2;
    }));

    // No ping while the socket is not open.
    sockets->setRefusing(Kind::WebServer, true);
    sockets->drop(Kind::WebServer);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 2; }));
    clock.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 1; }));
    clock.advance(3.0);  // t = 15
    ASSERT_TRUE(waitFor([&] { return sockets->pingCount(Kind::Subscription) == 3; }));
    testing_support::spinFor(0.05);
    EXPECT_EQ(sockets->pingCount(Kind::WebServer), 2u);

    // The close operation ends the pings.
    manager->closeDeviceInfoWebsocket();
    EXPECT_FALSE(manager->hasDeviceInfoHeartbeatTimer());
    clock.advance(20.0);
    testing_support::spinFor(0.05);
    EXPECT_EQ(sockets->pingCount(Kind::Subscription), 3u);
}

TEST_F(WebSocketManagerTest, SocketsReopenTwoSecondsAfterACloseOrFailureWithTheSameAddress) {
    connect(Kind::WebServer);
    std::string address = manager->ngUrlString();
    setDevice(1, false);  // a later device change does not move the reopen

    sockets->closeWith(Kind::WebServer, 1000);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 3; }));
    clock.advance(1.9);
    testing_support::spinFor(0.05);
    EXPECT_EQ(sockets->acceptedCount(Kind::WebServer), 1u);
    advanceUntilReopened(Kind::WebServer, 2, 0.1);
    EXPECT_EQ(manager->ngUrlString(), address);
    EXPECT_EQ(manager->ngSocketStatus(), 0);

    // A failed reopen is tried again 2 s later, for as long as it fails.
    sockets->setRefusing(Kind::WebServer, true);
    sockets->drop(Kind::WebServer);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 2; }));
    for (size_t failures = 1; failures <= 3; ++failures) {
        clock.advance(2.0);
        ASSERT_TRUE(waitFor([&] { return postedCount(0, "{\"code\":-1000}") == failures; }));
    }
    sockets->setRefusing(Kind::WebServer, false);
    advanceUntilReopened(Kind::WebServer, 3, 2.0);
}

// Closing a socket cancels a reopen that an earlier close or failure scheduled, so the socket of
// a device the link has left never comes back.
TEST_F(WebSocketManagerTest, TheCloseOperationCancelsAPendingReopen) {
    connect(Kind::WebServer);
    connect(Kind::Subscription);

    sockets->closeWith(Kind::WebServer, 1000);
    sockets->closeWith(Kind::Subscription, 1000);
    ASSERT_TRUE(waitFor(
        [&] { return manager->ngSocketStatus() == 3 && manager->deviceInfoSocketStatus() == 3; }));
    manager->closeNgWebsocket();
    manager->closeDeviceInfoWebsocket();
    EXPECT_EQ(manager->ngWebSocket(), nullptr);
    EXPECT_EQ(manager->deviceInfoWebSocket(), nullptr);
    clock.advance(10.0);
    testing_support::spinFor(0.1);
    EXPECT_EQ(sockets->acceptedCount(Kind::WebServer), 1u);
    EXPECT_EQ(sockets->acceptedCount(Kind::Subscription), 1u);
    EXPECT_EQ(manager->ngSocketStatus(), 3);  // the status stays as it was

    // The same after a failure: the reopen it scheduled would find the device answering again.
    connect(Kind::WebServer);
    sockets->setRefusing(Kind::WebServer, true);
    sockets->drop(Kind::WebServer);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 2; }));
    clock.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 1; }));
    manager->closeNgWebsocket();
    sockets->setRefusing(Kind::WebServer, false);
    clock.advance(10.0);
    testing_support::spinFor(0.1);
    EXPECT_EQ(sockets->acceptedCount(Kind::WebServer), 2u);
    EXPECT_EQ(manager->ngWebSocket(), nullptr);
}

TEST_F(WebSocketManagerTest, SilenceAfterTheLastSubscriptionMessageRunsOneHealthCheck) {
    connect(Kind::Subscription);
    for (int i = 1; i <= 3; ++i) {
        if (i > 1) clock.advance(1.0);
        sockets->pushText(Kind::Subscription, "{\"i\":" + std::to_string(i) + "}");
        ASSERT_TRUE(waitFor([&] { return posted.size() == static_cast<size_t>(i); }));
    }
    clock.advance(2.9);
    testing_support::spinFor(0.05);
    EXPECT_EQ(healthChecks(), 0u);
    clock.advance(0.1);
    ASSERT_TRUE(waitFor([&] { return healthChecks() == 1; }));
    auto request = sim.device().lastRequest(OVWebSocketManage::kHealthCheckPath);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, "");

    // A healthy device: nothing is posted, and the watchdog waits for the next message.
    clock.advance(10.0);
    testing_support::spinFor(0.1);
    EXPECT_EQ(healthChecks(), 1u);
    EXPECT_EQ(posted.size(), 3u);
    EXPECT_EQ(addressRefreshes, 0);

    // Closing the socket disarms a pending watchdog.
    sockets->pushText(Kind::Subscription, "{}");
    ASSERT_TRUE(waitFor([&] { return posted.size() == 4; }));
    manager->closeDeviceInfoWebsocket();
    clock.advance(10.0);
    testing_support::spinFor(0.1);
    EXPECT_EQ(healthChecks(), 1u);
}

TEST_F(WebSocketManagerTest, AnUnhealthyDeviceIsReportedAndItsAddressRefreshed) {
    struct Case {
        const char* name;
        sim::SimReply reply;
    };
    std::vector<Case> cases = {{"503", sim::emptyReply(503)},
                               {"no answer within 1.5 s", sim::emptyReply(200).stalled()}};
    connect(Kind::Subscription);
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        sim.device().script("POST", OVWebSocketManage::kHealthCheckPath, c.reply);
        posted.clear();
        sockets->pushText(Kind::Subscription, "{}");
        ASSERT_TRUE(waitFor([&] { return posted.size() == 1; }));
        clock.advance(3.0);
        ASSERT_TRUE(waitFor([&] { return posted.size() == 2; }));
        EXPECT_EQ(posted[1].object, (json{{"webType", 0}, {"message", "{\"code\":-1000}"}}));
        EXPECT_TRUE(posted[1].onMain);
        EXPECT_EQ(addressRefreshes, round);
    }
    sim.device().releaseStalled();
}

// Without a replacement, a failed health check runs the service object's address refresh, which
// ends by telling the transfer link to rebuild itself.
TEST_F(WebSocketManagerTest, AFailedHealthCheckRunsTheServiceObjectsAddressRefresh) {
    struct CountingLink final : TransferLinkServices {
        void networkStateChanged() override { ++calls; }
        std::atomic<int> calls{0};
    };
    auto link = std::make_shared<CountingLink>();
    ZMFunctionTools::setTransferLinkServices(link);
    auto real = std::make_unique<OVWebSocketManage>();
    sim.device().script("POST", OVWebSocketManage::kHealthCheckPath, sim::emptyReply(503));
    setDevice(0, true);
    ZMTutkEngine::currentTunnelEngine()->setDeviceInfoWsPort(sim.device().port());

    real->connectDeviceInfoWebsocket();
    ASSERT_TRUE(waitFor([&] { return sockets->textCount(Kind::Subscription) == 1; }));
    sockets->pushText(Kind::Subscription, "{}");
    ASSERT_TRUE(waitFor([&] { return posted.size() == 1; }));
    clock.advance(3.0);
    ASSERT_TRUE(waitFor([&] { return posted.size() == 2; }));
    // The refresh looks for the device on the local network first, then asks the device.
    clock.advance(LanDiscovery::kDefaultWindowSeconds);
    ASSERT_TRUE(waitFor([&] { return link->calls.load() == 1; }));
    EXPECT_NE(transferLog().find("发现异常3"), std::string::npos);
    ZMFunctionTools::setTransferLinkServices(nullptr);
}

}  // namespace
