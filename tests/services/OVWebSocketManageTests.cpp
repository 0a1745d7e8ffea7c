// The device's WebSocket manager against the simulated device: hellos, the status of each socket,
// what reaches the notification, sending, and the addresses the sockets open.
#include "services/DeviceWebSocket.h"
#include "services/WebSocketManagerFixture.h"

#include <regex>

namespace {

// Drives one manager against a simulated device through a fixture that owns the clock, the
// device's sockets and the list of posted objects. A typical test connects a socket, makes the
// device push, close, drop or refuse, then waits for the status to change before it moves the
// clock, because reopening is timed by that clock. The statuses are 0 for open or not yet used, 1
// for a failed attempt, 2 for a dropped connection, 3 for a close with code 1000 and 4 after a
// message. The web-server and subscription sockets keep separate statuses but share the posted
// list, where webType 0 or 1 tells them apart.
TEST_F(WebSocketManagerTest, BothHellosReachTheDeviceAsItExpectsThem) {
    connect(Kind::WebServer);
    connect(Kind::Subscription);
    const int64_t millis = 1'700'000'000'000;  // the manual clock's wall time

    auto web = sockets->latest(Kind::WebServer);
    EXPECT_EQ(manager->ngUrlString(), "ws://127.0.0.1:" + port + "/ws");
    json hello = json::parse(web->texts.at(0));
    std::vector<std::string> keys;
    for (const auto& item : hello.items()) keys.push_back(item.key());
    // The order counts here: the keys are compared in the sequence the parsed object yields them,
    // so reordering the hello's fields fails this even with the same values.
    EXPECT_EQ(keys, (std::vector<std::string>{"kid", "type", "timestamp", "streamId", "name"}));
    EXPECT_EQ(hello["kid"], kToken);
    EXPECT_EQ(hello["type"], 1);
    EXPECT_EQ(hello["timestamp"], millis);
    EXPECT_TRUE(std::regex_match(
        hello["streamId"].get<std::string>(),
        std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_TRUE(std::regex_match(hello["name"].get<std::string>(), std::regex("[A-Za-z0-9]{16}")));

    auto subscription = sockets->latest(Kind::Subscription);
    // One lookup, made with the port number as text, has taken place by the time the subscription
    // socket is open.
    EXPECT_EQ(lookedUp, std::vector<std::string>{std::to_string(kDeviceInfoWsPort)});
    EXPECT_EQ(manager->deviceInfoUrlString(),
              "ws://127.0.0.1:" + port + "/wsbroker/ws/subscribeDevice?kid=" + kToken);
    EXPECT_EQ(subscription->queryItem("kid"), kToken);
    ASSERT_EQ(subscription->texts.size(), 1u);
    const std::string& text = subscription->texts[0];
    EXPECT_TRUE(sim::SimDeviceSockets::subscriptionHelloIsValid(text, kDeviceId)) << text;
    EXPECT_EQ(json::parse(text)["timestamp"], millis);
    // Compares raw text instead of parsed JSON, because the order and spacing of the leading
    // fields are part of what is checked.
    EXPECT_EQ(text.rfind("{\"src\":4,\"deviceId\":\"DEV-0042\",", 0), 0u) << text;
    // A hello signed over anything else is not accepted.
    json forged = json::parse(text);
    // Changes the id but keeps the signature made for DEV-0042. The check below is given the new
    // id as well, so a mismatch of ids cannot explain the refusal; the old signature must.
    forged["deviceId"] = "DEV-0043";
    EXPECT_FALSE(sim::SimDeviceSockets::subscriptionHelloIsValid(forged.dump(), "DEV-0043"));

    // Only the web-server socket tells the pages it opened.
    EXPECT_EQ(postedObjects(),
              (std::vector<json>{{{"webType", 0}, {"message", "{\"code\":-2000}"}}}));
}

TEST_F(WebSocketManagerTest, RandomTextsUseLettersAndDigitsOnly) {
    // With 62 permitted characters, 4000 draws give each about 64 chances to appear, so a stray
    // character in the alphabet would almost surely show up.
    std::string text = OVWebSocketManage::randomStringWithLength(4000);
    ASSERT_EQ(text.size(), 4000u);
    EXPECT_TRUE(std::regex_match(text, std::regex("[A-Za-z0-9]+")));
    // Two equal results would take a chance match over 16 characters, so equality here would mean
    // the generator repeats itself.
    EXPECT_NE(OVWebSocketManage::randomStringWithLength(16),
              OVWebSocketManage::randomStringWithLength(16));
}

TEST_F(WebSocketManagerTest, WebServerStatusFollowsOpenMessageFailureAndCloses) {
    connect(Kind::WebServer);
    EXPECT_EQ(manager->ngSocketStatus(), 0);

    sockets->pushText(Kind::WebServer, R"({"n":1})");
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 4; }));

    sockets->drop(Kind::WebServer);
    // Waiting for the status first makes sure the drop has been handled; a clock moved earlier
    // could pass before the reopen was scheduled.
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 2; }));
    // The number is the running total of connections, the first included, which is why it goes 2,
    // 3, 4 through this test.
    advanceUntilReopened(Kind::WebServer, 2, 2.0);
    EXPECT_EQ(manager->ngSocketStatus(), 0);

    sockets->closeWith(Kind::WebServer, 1000);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 3; }));
    advanceUntilReopened(Kind::WebServer, 3, 2.0);
    EXPECT_EQ(manager->ngSocketStatus(), 0);

    // Any other code leaves the status, checks the device's health at once and reopens.
    sockets->pushText(Kind::WebServer, R"({"n":2})");
    // Status 4 is set up on purpose: after the reopen above it was 0, and a close that leaves 4 in
    // place can be told from one that resets it.
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 4; }));
    sockets->closeWith(Kind::WebServer, 1001);
    ASSERT_TRUE(waitFor([&] { return healthChecks() == 1; }));
    EXPECT_EQ(manager->ngSocketStatus(), 4);
    advanceUntilReopened(Kind::WebServer, 4, 2.0);

    // Refusal starts before the drop so that the reopen two seconds later fails. The status then
    // passes through 2 for the lost connection and reaches 1 for the failed attempt.
    sockets->setRefusing(Kind::WebServer, true);
    sockets->drop(Kind::WebServer);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 2; }));
    clock.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 1; }));
    // Two drops happened but one -1000 was posted: it comes from the refused reopen, not from
    // losing the connection.
    EXPECT_EQ(postedCount(0, "{\"code\":-1000}"), 1u);
    // One for the first opening and one for each of the three successful reopens.
    EXPECT_EQ(postedCount(0, "{\"code\":-2000}"), 4u);
    EXPECT_EQ(healthChecks(), 1u);  // a healthy device: nothing more came of it
    EXPECT_EQ(addressRefreshes, 0);
}

TEST_F(WebSocketManagerTest, SubscriptionStatusFollowsItsEventsAndOtherCodesOnlyReopen) {
    connect(Kind::Subscription);
    // The second socket is opened before any subscription message, so its -2000 comes first in the
    // list compared at the end.
    connect(Kind::WebServer);
    sockets->pushText(Kind::Subscription, R"({"event":"disk"})");
    ASSERT_TRUE(waitFor([&] { return manager->deviceInfoSocketStatus() == 4; }));
    EXPECT_EQ(manager->ngSocketStatus(), 0);  // the other socket's status is its own

    sockets->closeWith(Kind::Subscription, 1001);
    // Code 1001 does not change the status, so there is no new value to wait for; the device's
    // count of open sockets shows the close instead.
    ASSERT_TRUE(waitFor([&] { return sockets->openCount(Kind::Subscription) == 0; }));
    // Gives a wrong status change or health check time to arrive before the next lines assert that
    // neither happened.
    testing_support::spinFor(0.05);
    EXPECT_EQ(manager->deviceInfoSocketStatus(), 4);
    // The clock has not moved since the disk message, so the silence watchdog cannot be due; a
    // check here could come only from the close.
    EXPECT_EQ(healthChecks(), 0u);
    advanceUntilReopened(Kind::Subscription, 2, 2.0);
    EXPECT_EQ(manager->deviceInfoSocketStatus(), 0);
    EXPECT_EQ(lookedUp.size(), 1u);  // the reopen uses the remembered address

    sockets->closeWith(Kind::Subscription, 1000);
    ASSERT_TRUE(waitFor([&] { return manager->deviceInfoSocketStatus() == 3; }));
    advanceUntilReopened(Kind::Subscription, 3, 2.0);
    sockets->drop(Kind::Subscription);
    ASSERT_TRUE(waitFor([&] { return manager->deviceInfoSocketStatus() == 2; }));
    // Refusing after the drop is early enough, since the reopen waits for the clock to move two
    // seconds.
    sockets->setRefusing(Kind::Subscription, true);
    clock.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return manager->deviceInfoSocketStatus() == 1; }));
    // Its message was posted; its open, closes and failure post nothing.
    EXPECT_EQ(postedObjects(),
              (std::vector<json>{{{"webType", 0}, {"message", "{\"code\":-2000}"}},
                                 {{"webType", 1}, {"message", R"({"event":"disk"})"}}}));
}

TEST_F(WebSocketManagerTest, OnlyTextsThatParseAsJsonArePostedOnTheMainThread) {
    connect(Kind::WebServer);
    connect(Kind::Subscription);
    // Discards the -2000 from the web-server opening, so the counts below cover just the texts
    // pushed from here on.
    posted.clear();

    // Arrays nested 30000 deep test the parser's limits: this text must be left out of the posts
    // like the malformed ones, without ending the program.
    const std::string tooDeep = testing_support::nestedArrays(30000);
    for (const std::string& text :
         {std::string(R"({"type":"progress","value":3})"), std::string("not json"),
          std::string("[1,2]"), std::string("{broken"), tooDeep}) {
        sockets->pushText(Kind::WebServer, text);
    }
    // Valid JSON in a binary frame, so its absence from the posts is due to the frame type and not
    // the content.
    sockets->pushBinary(Kind::WebServer, R"({"binary":true})");
    sockets->pushText(Kind::Subscription, R"({"error_code":1203})");
    sockets->pushText(Kind::Subscription, "also not json");
    // Acts as an end marker: texts of one socket keep their order, so once this is posted the
    // earlier web-server texts have been dealt with.
    sockets->pushText(Kind::WebServer, R"({"last":true})");
    // Three from the web-server socket (progress, [1,2] and last) and one from the subscription;
    // the short spin afterwards lets an unwanted fifth show up.
    ASSERT_TRUE(waitFor([&] { return posted.size() == 4; }));
    testing_support::spinFor(0.05);

    // In order per socket (the two sockets' texts may interleave).
    std::vector<json> web, subscription;
    // The conditional picks one of the two vectors itself, not a copy, so push_back fills the
    // right list.
    for (const auto& object : postedObjects())
        (object["webType"] == 0 ? web : subscription).push_back(object);
    EXPECT_EQ(web, (std::vector<json>{
                       {{"webType", 0}, {"message", R"({"type":"progress","value":3})"}},
                       {{"webType", 0}, {"message", "[1,2]"}},
                       {{"webType", 0}, {"message", R"({"last":true})"}},
                   }));
    EXPECT_EQ(subscription,
              (std::vector<json>{{{"webType", 1}, {"message", R"({"error_code":1203})"}}}));
    for (const auto& p : posted) EXPECT_TRUE(p.onMain);
    EXPECT_EQ(manager->ngSocketStatus(), 4);  // also for texts that were not posted
}

TEST_F(WebSocketManagerTest, KeepAliveErrorCodeIsAnsweredWithPongAndNotPosted) {
    connect(Kind::Subscription);
    sockets->pushText(Kind::Subscription, R"({"error_code":1202,"msg":"ping"})");
    // The hello is text 0, so a count of 2 means the answer has reached the device as text 1.
    ASSERT_TRUE(waitFor([&] { return sockets->textCount(Kind::Subscription) == 2; }));
    EXPECT_EQ(sockets->latest(Kind::Subscription)->texts[1], "pong");
    // The same code as text still counts; other codes are posted.
    sockets->pushText(Kind::Subscription, R"({"error_code":"1202"})");
    // Sent after both keep-alives, so when this one is posted, a wrongly posted keep-alive would
    // already be in the list ahead of it.
    sockets->pushText(Kind::Subscription, R"({"error_code":1203})");
    // Both conditions are needed because the pong and the post take different routes and may
    // finish in either order.
    ASSERT_TRUE(
        waitFor([&] { return !posted.empty() && sockets->textCount(Kind::Subscription) == 3; }));
    EXPECT_EQ(sockets->latest(Kind::Subscription)->texts[2], "pong");
    EXPECT_EQ(postedObjects(),
              (std::vector<json>{{{"webType", 1}, {"message", R"({"error_code":1203})"}}}));
}

TEST_F(WebSocketManagerTest, SendingWorksOnlyInStatusZeroOrFour) {
    // Before any socket: status 0 but nothing to send on.
    EXPECT_FALSE(manager->sendNgMessage("early"));
    // The log line holds the status, the socket's address and the text; 0x0 means there was no
    // socket at all.
    EXPECT_NE(transferLog().find("ngWebsocket消息发送失败:(0)-0x0-early"), std::string::npos);

    connect(Kind::WebServer);
    EXPECT_TRUE(manager->sendNgMessage("as is"));
    EXPECT_TRUE(manager->sendNgMessage(json{{"cmd", 75}, {"path", "/a"}}));
    // The socket is open in status 0, so this refusal is due to the value being an array and not
    // an object.
    EXPECT_FALSE(manager->sendNgMessage(json::array({1})));
    // The hello plus the two accepted sends make 3; the refused array adds nothing.
    ASSERT_TRUE(waitFor([&] { return sockets->textCount(Kind::WebServer) == 3; }));
    auto texts = sockets->latest(Kind::WebServer)->texts;
    EXPECT_EQ(texts[1], "as is");
    EXPECT_EQ(texts[2], *ZMSDKTools::dicToJsonString(json{{"cmd", 75}, {"path", "/a"}}));
    EXPECT_NE(transferLog().find("ngWebsocket消息发送失败:(0)-0x"), std::string::npos);

    sockets->pushText(Kind::WebServer, "{}");
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 4; }));
    EXPECT_TRUE(manager->sendNgMessage("in four"));

    // A failed ASSERT_TRUE inside the lambda leaves the lambda alone, so the rest of the test
    // still runs.
    auto expectRefused = [&](int64_t status) {
        ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == status; }));
        // Putting the status into the text makes it unique to this call, so finding it in the log
        // cannot be owed to an earlier refusal.
        std::string text = "late in status " + std::to_string(status);
        EXPECT_FALSE(manager->sendNgMessage(text));
        EXPECT_NE(transferLog().find("ngWebsocket消息发送失败:(" + std::to_string(status) + ")-0x"),
                  std::string::npos);
        EXPECT_NE(transferLog().find(text), std::string::npos);
    };
    sockets->closeWith(Kind::WebServer, 1000);
    expectRefused(3);
    advanceUntilReopened(Kind::WebServer, 2, 2.0);
    sockets->drop(Kind::WebServer);
    expectRefused(2);
    sockets->setRefusing(Kind::WebServer, true);
    clock.advance(2.0);
    expectRefused(1);

    // The subscription socket was never connected, so its status is still 0 and the missing socket
    // causes the refusal, whatever state the web-server socket is in.
    EXPECT_FALSE(manager->sendDeviceInfoMessage("nobody"));
    EXPECT_NE(transferLog().find("deviceInfoWebsocket消息发送失败:(0)-0x0-nobody"),
              std::string::npos);
}

TEST_F(WebSocketManagerTest, WebServerAddressFollowsConnectTypeAndLanFlag) {
    // The secure address is expected when the device is away from the LAN and the connect type is
    // 1 or 2. Type 0 stays plain even when away, and type 1 on the LAN is plain too.
    struct Case {
        int64_t connectType;
        bool onLan;
        bool secure;
    };
    for (Case c : {Case{0, false, false}, Case{0, true, false}, Case{1, true, false},
                   Case{1, false, true}, Case{2, false, true}}) {
        SCOPED_TRACE(std::to_string(c.connectType) + (c.onLan ? " on the LAN" : " away"));
        // Each case needs a new manager, since connecting does nothing while a socket exists and
        // the previous case's address would remain.
        manager = std::make_unique<OVWebSocketManage>();
        setDevice(c.connectType, c.onLan);
        manager->connectNgWebsocket();
        // The remote domain is a loopback port where nothing listens: the secure address is
        // tried there and fails.
        EXPECT_EQ(manager->ngUrlString(), c.secure ? "wss://127.0.0.1:" + closedPort + "/ws"
                                                   : "ws://127.0.0.1:" + port + "/ws");
        // Status 0 is also the value before any attempt, so the ready state must have left
        // Connecting to show that the attempt has really ended.
        ASSERT_TRUE(waitFor([&] {
            return manager->ngSocketStatus() == (c.secure ? 1 : 0) && manager->ngWebSocket() &&
                   manager->ngWebSocket()->readyState() != DeviceWebSocket::ReadyState::Connecting;
        }));

        // Nothing happens while the socket exists, even when the device changed meanwhile.
        setDevice(c.secure ? 0 : 1, false);
        manager->connectNgWebsocket();
        EXPECT_EQ(manager->ngUrlString(), c.secure ? "wss://127.0.0.1:" + closedPort + "/ws"
                                                   : "ws://127.0.0.1:" + port + "/ws");
    }
}

TEST_F(WebSocketManagerTest, AnUnresolvableSubscriptionPortLeavesTheSocketUnopened) {
    lookupFails = true;
    manager->connectDeviceInfoWebsocket();
    EXPECT_EQ(manager->deviceInfoWebSocket(), nullptr);
    // The ping timer must not be left running for a socket that was never created.
    EXPECT_FALSE(manager->hasDeviceInfoHeartbeatTimer());
    EXPECT_NE(transferLog().find("deviceInfoWebSocketAccessPortErr:tunnel_opening"),
              std::string::npos);

    // The next connect call tries again.
    lookupFails = false;
    connect(Kind::Subscription);
    // Two lookups: the failed one and the retry. A failure is not remembered as an answer.
    EXPECT_EQ(lookedUp.size(), 2u);
    // And a connect while the socket exists asks nothing.
    manager->connectDeviceInfoWebsocket();
    EXPECT_EQ(lookedUp.size(), 2u);
}

TEST_F(WebSocketManagerTest, TheSubscriptionAddressComesFromTheServiceObjectsPortLookup) {
    auto real = std::make_unique<OVWebSocketManage>();  // the service object's lookup
    ZMTutkEngine::currentTunnelEngine()->setDeviceInfoWsPort(sim.device().port());

    // Away from the local network with no tunnel: the lookup gives up after its wait.
    setDevice(0, false);
    real->connectDeviceInfoWebsocket();
    // Twelve half-second steps, six seconds in total, carry the lookup past its wait.
    for (int step = 0; step < 12; ++step) clock.advance(0.5);
    ASSERT_TRUE(waitFor([&] {
        return transferLog().find("deviceInfoWebSocketAccessPortErr:") != std::string::npos;
    }));
    EXPECT_EQ(real->deviceInfoWebSocket(), nullptr);

    // On the local network: the device's own address and the port as asked.
    setDevice(0, true);
    // The same manager can be used again because the failed lookup left it without a socket, so
    // this call does a full connect.
    real->connectDeviceInfoWebsocket();
    ASSERT_TRUE(waitFor([&] { return sockets->textCount(Kind::Subscription) == 1; }));
    EXPECT_EQ(real->deviceInfoUrlString(),
              "ws://127.0.0.1:" + port + "/wsbroker/ws/subscribeDevice?kid=" + kToken);
}

}  // namespace

// The record of the link that a page loaded later asks for: what the posted link texts and
// messages amount to, forgotten once the program has closed both sockets.
TEST_F(WebSocketManagerTest, TheLinkStateIsWhatThePostedMessagesAmountTo) {
    using LinkState = OVWebSocketManage::LinkState;
    EXPECT_EQ(manager->linkState(), LinkState::Unknown);
    connect(Kind::Subscription);
    EXPECT_EQ(manager->linkState(), LinkState::Unknown) << "the subscription socket's opening";
    // A message alone is enough for Up, even though the web-server socket has not been opened yet.
    sockets->pushText(Kind::Subscription, R"({"event":"disk"})");
    ASSERT_TRUE(waitFor([&] { return manager->linkState() == LinkState::Up; }));

    sim.device().script("POST", OVWebSocketManage::kHealthCheckPath, sim::emptyReply(503));
    // The silence after the message triggers the health check, which gets the 503; the -1000
    // posted for it turns the state to Down while the subscription socket is still open.
    clock.advance(OVWebSocketManage::kWatchdogDelay);
    ASSERT_TRUE(waitFor([&] { return manager->linkState() == LinkState::Down; }));

    // The web-server opening posts -2000, which brings the state back to Up.
    connect(Kind::WebServer);
    ASSERT_TRUE(waitFor([&] { return manager->linkState() == LinkState::Up; }));
    sockets->setRefusing(Kind::WebServer, true);
    sockets->drop(Kind::WebServer);
    // The drop itself posts nothing, so the state turns Down only after the refused reopen; this
    // wait makes sure that reopen is scheduled before the clock moves.
    ASSERT_TRUE(waitFor([&] { return manager->ngSocketStatus() == 2; }));
    clock.advance(OVWebSocketManage::kReconnectDelay);
    ASSERT_TRUE(waitFor([&] { return manager->linkState() == LinkState::Down; }));

    // Closing one socket keeps the last state; it is forgotten when the second close leaves
    // neither socket.
    manager->closeNgWebsocket();
    EXPECT_EQ(manager->linkState(), LinkState::Down) << "the other socket is still there";
    manager->closeDeviceInfoWebsocket();
    EXPECT_EQ(manager->linkState(), LinkState::Unknown);
}
