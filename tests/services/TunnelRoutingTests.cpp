// Where a device port is reached: the tunnel readiness wait on the manual clock, the address of a
// port on the local network and through the tunnel, and the tunnel really carrying requests to
// the simulated device.
#include "services/RoutingFixture.h"

#include "services/ZMHttpRequest.h"

namespace {

using json = nlohmann::ordered_json;
using testing_support::ManualClockScope;

// Adds to RoutingTest a recorder for realIpAndPortFromPort answers and the two port lookups that
// the expected values are built from.
class TunnelRoutingTest : public RoutingTest {
  protected:
    // The address of a port through realIpAndPortFromPort, with the number of calls so far.
    struct Resolution {
        // Both fields are shared pointers because the answer may arrive after resolve has
        // returned. The copy held by the callback and the copy held by the test then point at the
        // same count and the same address.
        std::shared_ptr<int> calls = std::make_shared<int>(0);
        std::shared_ptr<std::pair<std::string, std::string>> address =
            std::make_shared<std::pair<std::string, std::string>>();
    };
    // Asks for the address and returns without waiting. A count of 0 means the answer is still
    // pending and 1 means it came inside the call, so a test reads the count right after the call
    // and again after moving the clock.
    Resolution resolve(const std::string& port) {
        Resolution r;
        tools().realIpAndPortFromPort(port, [r](const std::string& ip, const std::string& local) {
            ++*r.calls;
            *r.address = {ip, local};
        });
        return r;
    }

    // The engine's table goes from device port to local port. A port without an entry gives the
    // empty text, which no real mapping can produce, so a test can tell "not mapped" from any
    // number.
    std::string mapped(uint32_t devicePort) const {
        auto mappings = engine->mappingPortsDic();
        auto it = mappings.find(devicePort);
        return it == mappings.end() ? "" : std::to_string(it->second);
    }

    // The simulated device's web server listens on a port chosen at run time, so a lookup of "80"
    // on the local network is expected to be translated to this port.
    std::string webServerPort() { return std::to_string(sim.device().port()); }
};

TEST_F(TunnelRoutingTest, AnOpenTunnelAnswersAtOnce) {
    ManualClockScope clock;
    openTunnel();
    TripleCatcher lookup;
    // The callback form is used with no clock movement afterwards, so a count of 1 can only come
    // from an answer given within the call itself.
    tools().accessIpAndPortFromPort("80", lookup.block());
    ASSERT_EQ(*lookup.calls, 1) << "answered inside the call, before any time passed";
    EXPECT_EQ(lookup.value->code, 0);
    EXPECT_EQ(lookup.value->data,
              json({{"ip", "127.0.0.1"}, {"port", std::to_string(engine->mappingNgixPort())}}));
    EXPECT_EQ(lookup.value->message, "");
}

// The wait takes eleven steps of 0.5 s. The tunnel opens at 0.5 s, but at 5.4 s (0.5 + 4.9) there
// is still no answer; the last 0.1 s reaches 5.5 s, the eleventh step, where the tunnel is asked
// again and the lookup succeeds.
TEST_F(TunnelRoutingTest, ATunnelThatOpensDuringTheWaitIsReportedAtTheEleventhStep) {
    ManualClockScope clock;
    TripleCatcher lookup;
    tools().accessIpAndPortFromPort("80", lookup.block());
    clock.advance(0.5);
    openTunnel();
    clock.advance(4.9);
    EXPECT_EQ(*lookup.calls, 0) << "the tunnel is asked again only at the last step";
    clock.advance(0.1);
    ASSERT_EQ(*lookup.calls, 1);
    EXPECT_EQ(lookup.value->code, 0);
    EXPECT_EQ(lookup.value->data["port"], std::to_string(engine->mappingNgixPort()));
    // Going well past the end shows that the wait answers once and leaves no timer behind on the
    // manual clock.
    clock.advance(10);
    EXPECT_EQ(*lookup.calls, 1);
    EXPECT_EQ(clock.clock().pendingCount(), 0u);
}

TEST_F(TunnelRoutingTest, WithoutAnyLinkTheLookupFailsAfterFiveAndAHalfSeconds) {
    ManualClockScope clock;
    TripleCatcher lookup;
    tools().accessIpAndPortFromPort("80", lookup.block());
    clock.advance(5.4);
    EXPECT_EQ(*lookup.calls, 0);
    clock.advance(0.1);
    ASSERT_EQ(*lookup.calls, 1);
    // A failed lookup carries three things together: the code -30001, null data rather than an
    // empty object, and the localised text for "tunnel_opening".
    EXPECT_EQ(lookup.value->code, -30001);
    EXPECT_TRUE(lookup.value->data.is_null());
    EXPECT_EQ(lookup.value->message, localized("tunnel_opening"));
    EXPECT_EQ(clock.clock().pendingCount(), 0u);
}

TEST_F(TunnelRoutingTest, TheLanFlagAnswersAtOnceAndEndsAWaitWithinHalfASecond) {
    ManualClockScope clock;
    manager().setIsLocalAreaDevice(true);
    TripleCatcher direct;
    tools().accessIpAndPortFromPort("80", direct.block());
    ASSERT_EQ(*direct.calls, 1);
    // "80" is replaced by the web server's real port, whereas "8443" further down is handed back
    // unchanged: only the web server's port is translated.
    EXPECT_EQ(direct.value->data, json({{"ip", "127.0.0.1"}, {"port", webServerPort()}}));

    // A wait in progress ends at its next step once the device shows up on the local network,
    // and the lookup starts over with the local address.
    manager().setIsLocalAreaDevice(false);
    TripleCatcher waiting;
    tools().accessIpAndPortFromPort("8443", waiting.block());
    // 1.2 s lies between the steps at 1.0 s and 1.5 s. The flag set here is therefore not noticed
    // at once; the 0.3 s that follow reach the step at 1.5 s, which ends the wait.
    clock.advance(1.2);
    manager().setIsLocalAreaDevice(true);
    EXPECT_EQ(*waiting.calls, 0);
    clock.advance(0.3);
    ASSERT_EQ(*waiting.calls, 1);
    EXPECT_EQ(waiting.value->code, 0);
    EXPECT_EQ(waiting.value->data, json({{"ip", "127.0.0.1"}, {"port", "8443"}}));
    EXPECT_EQ(clock.clock().pendingCount(), 0u);

    // The readiness wait itself reports NO in that case.
    manager().setIsLocalAreaDevice(false);
    // The optional separates "not reported yet" from a reported false: an empty optional does not
    // equal false, so the last check also fails if the block was never called.
    std::optional<bool> ready;
    tools()._listenTunnelServerIsReadyWithTimeCount(0, [&](bool r) { ready = r; });
    clock.advance(0.5);
    manager().setIsLocalAreaDevice(true);
    clock.advance(0.5);
    EXPECT_EQ(ready, false);
}

// Covers each way a port is resolved: on the local network, through an existing mapping, through a
// mapping made on demand, and with nothing to map. The clock stands still except in the on-demand
// part, so every other answer has to come inside the call.
TEST_F(TunnelRoutingTest, PortAddresses) {
    ManualClockScope clock;
    engine->setDeviceTransmitPort(6881);
    auto device = std::make_shared<ZMDeviceInfo>(*manager().currentConnectDevice());
    device->ip = "127.0.0.3";  // the local-network answer is the record's ip
    manager().setCurrentConnectDevice(device);

    struct Case {
        bool lan;
        std::string port;
        std::string ip;
        // A function rather than a text, because the table is built before openTunnel and the
        // tunnel's local ports are read only when a row is checked.
        std::function<std::string()> expected;
    };
    // On the local network only "80" changes, to the web server's port. Through the tunnel, "80"
    // and the web server's real port both lead to the same local port, while 6881 has a mapping of
    // its own.
    const std::vector<Case> immediate = {
        {true, "80", "127.0.0.3", [&] { return webServerPort(); }},
        {true, "6881", "127.0.0.3", [] { return std::string("6881"); }},
        {true, "9000", "127.0.0.3", [] { return std::string("9000"); }},
        {false, "80", "127.0.0.1", [&] { return std::to_string(engine->mappingNgixPort()); }},
        {false, webServerPort(), "127.0.0.1",
         [&] { return std::to_string(engine->mappingNgixPort()); }},
        {false, "6881", "127.0.0.1", [&] { return std::to_string(engine->mappingTransmitPort()); }},
    };
    openTunnel();
    // Without this check an unmapped transmit port would make the last row compare against "0".
    ASSERT_NE(engine->mappingTransmitPort(), 0);
    for (const auto& c : immediate) {
        SCOPED_TRACE((c.lan ? "lan " : "tunnel ") + c.port);
        manager().setIsLocalAreaDevice(c.lan);
        Resolution r = resolve(c.port);
        ASSERT_EQ(*r.calls, 1);
        EXPECT_EQ(r.address->first, c.ip);
        EXPECT_EQ(r.address->second, c.expected());
    }

    // A port the tunnel does not carry yet is mapped on demand and handed out 1.0 s later;
    // the next lookup answers at once from the mapping table.
    manager().setIsLocalAreaDevice(false);
    // 9000 was also looked up in the table above, but with the flag set, which needs no mapping.
    // Here it goes through the tunnel for the first time.
    Resolution added = resolve("9000");
    std::string local = mapped(9000);
    ASSERT_FALSE(local.empty()) << "the mapping exists as soon as the call returns";
    clock.advance(0.99);
    EXPECT_EQ(*added.calls, 0);
    clock.advance(0.01);
    ASSERT_EQ(*added.calls, 1);
    EXPECT_EQ(*added.address, std::make_pair(std::string("127.0.0.1"), local));
    Resolution again = resolve("9000");
    ASSERT_EQ(*again.calls, 1);
    EXPECT_EQ(again.address->second, local);

    // Nothing to map: two empty texts, at once.
    for (const char* port : {"not-a-port", "70000", "-5"}) {
        // The three texts fail in different ways: one is no number, 70000 is above the highest
        // port 65535, and -5 is negative.
        SCOPED_TRACE(port);
        Resolution r = resolve(port);
        ASSERT_EQ(*r.calls, 1);
        EXPECT_EQ(*r.address, std::make_pair(std::string(), std::string()));
    }
    engine->stopNormalTunnelNeedResetPort(false);
    // 9002 has not been asked for before, so no earlier mapping can answer it. With the tunnel
    // stopped the lookup gives up at once instead of starting the 1.0 s delay, which the pending
    // count of 0 confirms.
    Resolution closed = resolve("9002");
    ASSERT_EQ(*closed.calls, 1);
    EXPECT_EQ(*closed.address, std::make_pair(std::string(), std::string()));
    EXPECT_EQ(clock.clock().pendingCount(), 0u);
}

// The port is the only thing changed between the two checks, so support for the socket depends on
// it having been set.
TEST_F(TunnelRoutingTest, DeviceInfoWebsocketNeedsAKnownPort) {
    EXPECT_FALSE(tools().supportDeviceInfoWebsocket());
    engine->setDeviceInfoWsPort(7681);
    EXPECT_TRUE(tools().supportDeviceInfoWebsocket());
}

TEST_F(TunnelRoutingTest, TheTunnelCarriesRequestsToTheDeviceUntilItStops) {
    sim.device().script("POST", "/olmcloud/v1/echo/ping",
                        sim::resultReply(sim::KeyConvention::Code, 0, "", {{"pong", 1}}));
    openTunnel();
    Triple address = awaitTriple([](auto done) { tools().accessIpAndPortFromPort("80", done); });
    ASSERT_EQ(address.code, 0);
    ASSERT_EQ(address.data["ip"], "127.0.0.1");
    std::string port = address.data["port"].get<std::string>();
    // If the lookup handed out the simulator's own port, the requests below would bypass the
    // tunnel and the test would prove nothing about it.
    ASSERT_NE(port, std::to_string(sim.device().port())) << "a local port of the tunnel";
    std::string url = "http://127.0.0.1:" + port + "/olmcloud/v1/echo/ping";

    // Both requests use the same url and body, so the only difference between the first and the
    // second is whether the tunnel is running.
    auto send = [&] {
        return awaitReply([&](ZMDeviceManager::ResponseBlock done) {
            ZMHttpRequest::requestURL(url, 0, json{{"kid", "kid-77"}}, {}, std::nullopt,
                                      std::nullopt, done);
        });
    };
    ZMResponseInfo reply = send();
    EXPECT_EQ(reply.responseCode, 0);
    EXPECT_EQ(*reply.jsonData(), json({{"pong", 1}}));
    ASSERT_EQ(sim.device().requestCount("/olmcloud/v1/echo/ping"), 1u);
    EXPECT_EQ(sim.device().lastRequest("/olmcloud/v1/echo/ping")->jsonBody(),
              json({{"kid", "kid-77"}}));

    engine->stopNormalTunnelNeedResetPort(false);
    ZMResponseInfo afterStop = send();
    EXPECT_NE(afterStop.responseCode, 0);
    // The count staying at 1 shows that the second request never got to the device, rather than
    // reaching it and losing only the reply.
    EXPECT_EQ(sim.device().requestCount("/olmcloud/v1/echo/ping"), 1u);
}

}  // namespace
