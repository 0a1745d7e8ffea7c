// The WebSocket client against the simulated device's sockets: events on the main context, texts
// and pings as the device sees them on the wire, and how each way of ending is reported.
#include "services/DeviceWebSocket.h"
#include "sim/SimDeviceSockets.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using testing_support::waitFor;
using Kind = sim::SimSocketKind;

namespace {

// The events write into one shared record, seen, which the test bodies read while they wait. It
// has no lock because events are expected on the test's own main context, and the offMain flag is
// there to check that.
class DeviceWebSocketTest : public ::testing::Test {
  protected:
    // Failures and closes are kept apart, so a test can tell which of the two reports an ending
    // took. A fresh Seen{} forgets everything, which a test with several sockets in a row relies
    // on.
    struct Seen {
        int opened = 0;
        std::vector<std::string> failures;
        std::vector<std::pair<bool, std::string>> messages;
        std::vector<std::pair<int, std::string>> closes;
        std::vector<std::string> pongs;
        // Once set it stays set until the whole record is replaced, so one check at the end of a
        // test covers the events before it.
        bool offMain = false;
    };

    void SetUp() override {
        ASSERT_TRUE(sim.start());
        // The simulator has to be running first: the sockets attach to its device, and url() asks
        // that device for its port.
        sockets.emplace(sim.device());
    }

    std::string url(const std::string& path = "/ws") {
        return "ws://127.0.0.1:" + std::to_string(sim.device().port()) + path;
    }

    // Builds the socket and attaches its events, but doesn't open it. The callbacks hold a plain
    // pointer to the fixture; the tests keep their sockets in local variables, which go away
    // before the fixture does.
    std::shared_ptr<DeviceWebSocket> make(const std::string& address) {
        auto socket = DeviceWebSocket::make(address);
        DeviceWebSocket::Events events;
        auto check = [this] {
            if (!dispatch::isMainThread()) seen.offMain = true;
        };
        events.opened = [this, check] {
            check();
            ++seen.opened;
        };
        events.failed = [this, check](const std::string& e) {
            check();
            seen.failures.push_back(e);
        };
        events.message = [this, check](bool isText, const std::string& p) {
            check();
            seen.messages.emplace_back(isText, p);
        };
        events.closed = [this, check](int code, const std::string& reason) {
            check();
            seen.closes.emplace_back(code, reason);
        };
        events.pong = [this, check](const DeviceWebSocket::Bytes& p) {
            check();
            // The bytes are copied into a string so they compare with literals. An empty payload
            // becomes "" and still counts as one pong.
            seen.pongs.emplace_back(p.begin(), p.end());
        };
        socket->setEvents(std::move(events));
        return socket;
    }

    // Usable for the first socket of a test: it waits for opened to be exactly 1. The second wait
    // is needed because the client can report the opening before the device has counted the
    // connection, and a push sent in between would find no session.
    std::shared_ptr<DeviceWebSocket> openSocket() {
        auto socket = make(url());
        socket->open();
        EXPECT_TRUE(waitFor([&] { return seen.opened == 1; }));
        EXPECT_TRUE(waitFor([&] { return sockets->openCount(Kind::WebServer) == 1; }));
        return socket;
    }

    sim::Simulator sim;
    // Filled in SetUp, once the simulator runs. Declared after sim, so it is destroyed before the
    // simulator it is attached to.
    std::optional<sim::SimDeviceSockets> sockets;
    Seen seen;
};

TEST_F(DeviceWebSocketTest, TextsTravelBothWaysAndEventsArriveOnTheMainContext) {
    auto socket = openSocket();
    EXPECT_EQ(socket->readyState(), DeviceWebSocket::ReadyState::Open);

    EXPECT_TRUE(socket->sendText(R"({"hello":"设备"})"));
    ASSERT_TRUE(waitFor([&] { return sockets->textCount(Kind::WebServer) == 1; }));
    EXPECT_EQ(sockets->latest(Kind::WebServer)->texts[0], R"({"hello":"设备"})");

    sockets->pushText(Kind::WebServer, "plain text");
    // The length is given because the data starts with a zero byte; built from the literal alone,
    // the string would be empty.
    sockets->pushBinary(Kind::WebServer, std::string("\x00\x01", 2));
    ASSERT_TRUE(waitFor([&] { return seen.messages.size() == 2; }));
    EXPECT_EQ(seen.messages[0], std::make_pair(true, std::string("plain text")));
    // The flag is false for a binary message, and the zero byte has to survive the trip.
    EXPECT_EQ(seen.messages[1], std::make_pair(false, std::string("\x00\x01", 2)));
    EXPECT_FALSE(seen.offMain);

    std::string error;
    // The bytes ff fe are not valid UTF-8, which a text frame must carry. The call returns false
    // and puts a reason in the error string.
    EXPECT_FALSE(socket->sendText(std::string("\xff\xfe"), &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(DeviceWebSocketTest, PingCarriesThePayloadAsOneControlFrameAndThePongComesBack) {
    auto socket = openSocket();
    ASSERT_TRUE(socket->sendPing({'z', 'e', 'm', 'b', 'r', 'a'}));
    // An empty ping is still a frame of its own, so the device has to record it as "" and answer
    // it.
    ASSERT_TRUE(socket->sendPing({}));
    // Framing stays intact: a text after the pings arrives whole.
    ASSERT_TRUE(socket->sendText("after"));
    // Frames on one connection arrive in order, so once the text is counted both earlier pings
    // have been recorded too and can be read without another wait.
    ASSERT_TRUE(waitFor([&] { return sockets->textCount(Kind::WebServer) == 1; }));
    auto session = sockets->latest(Kind::WebServer);
    EXPECT_EQ(session->pings, (std::vector<std::string>{"zembra", ""}));
    EXPECT_EQ(session->texts, std::vector<std::string>{"after"});

    ASSERT_TRUE(waitFor([&] { return seen.pongs.size() == 2; }));
    EXPECT_EQ(seen.pongs, (std::vector<std::string>{"zembra", ""}));

    // A control frame carries at most 125 bytes of payload, so 126 is the first length that has to
    // be refused.
    EXPECT_FALSE(socket->sendPing(DeviceWebSocket::Bytes(126, 'x')));
}

// Four endings run through the same steps: three close frames with different codes, and a dropped
// connection. Each must give exactly one close and no failure. Code 1006 is never sent on the
// wire; it stands for a connection that ended without a close frame.
TEST_F(DeviceWebSocketTest, EachWayOfEndingIsReportedOnce) {
    struct Case {
        const char* name;
        std::function<void(sim::SimDeviceSockets&)> end;
        std::optional<int> code;  // nothing: reported as a failure
    };
    std::vector<Case> cases = {
        {"close 1000", [](auto& s) { s.closeWith(Kind::WebServer, 1000, "bye"); }, 1000},
        {"close 1001", [](auto& s) { s.closeWith(Kind::WebServer, 1001); }, 1001},
        {"close 4000", [](auto& s) { s.closeWith(Kind::WebServer, 4000); }, 4000},
        {"dropped", [](auto& s) { s.drop(Kind::WebServer); }, 1006},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh record, opened would reach 2 in the second round and the wait for 1
        // would pass on the first round's count.
        seen = Seen{};
        auto socket = make(url());
        socket->open();
        ASSERT_TRUE(waitFor([&] { return seen.opened == 1; }));
        // The client may hear the handshake before the device has taken the connection over.
        ASSERT_TRUE(waitFor([&] { return sockets->openCount(Kind::WebServer) == 1; }));
        c.end(*sockets);
        // Waiting for either kind of report lets a wrong one show up in the checks below instead
        // of as a timeout.
        ASSERT_TRUE(waitFor([&] { return !seen.closes.empty() || !seen.failures.empty(); }));
        // A second report would come after the first, so the context runs a little longer before
        // the counts are taken.
        testing_support::spinFor(0.1);
        ASSERT_EQ(seen.closes.size(), 1u);
        EXPECT_TRUE(seen.failures.empty());
        EXPECT_EQ(seen.closes[0].first, *c.code);
        EXPECT_EQ(socket->readyState(), DeviceWebSocket::ReadyState::Closed);
    }
    // The last row is the dropped connection: with no close frame there is no reason text.
    EXPECT_EQ(seen.closes.back().second, "");
}

TEST_F(DeviceWebSocketTest, ARefusedOrUnusableConnectionFails) {
    sockets->setRefusing(Kind::WebServer, true);
    auto refused = make(url());
    refused->open();
    ASSERT_TRUE(waitFor([&] { return seen.failures.size() == 1; }));
    EXPECT_EQ(seen.opened, 0);
    // Sending on a socket that never opened returns false instead of keeping the text for later.
    EXPECT_FALSE(refused->sendText("x"));

    auto unusable = make("not an address");
    unusable->open();
    // A malformed address is reported through the same failed event. The record isn't reset, so
    // the refused socket's failure and this one make 2.
    ASSERT_TRUE(waitFor([&] { return seen.failures.size() == 2; }));
    EXPECT_TRUE(seen.closes.empty());
}

TEST_F(DeviceWebSocketTest, OurOwnCloseAndDroppingTheObjectBothCloseInOrder) {
    auto socket = openSocket();
    socket->close();
    ASSERT_TRUE(waitFor([&] { return seen.closes.size() == 1; }));
    EXPECT_EQ(seen.closes[0].first, 1000);
    ASSERT_TRUE(waitFor([&] { return sockets->openCount(Kind::WebServer) == 0; }));
    EXPECT_EQ(sockets->latest(Kind::WebServer)->clientCloseCode, 1000);

    // Forgotten while open: the device still gets a close frame, and no event reaches anyone.
    auto second = make(url());
    second->open();
    // The first socket's opening is still in the record, so the second makes 2. This is why
    // openSocket(), which waits for 1, isn't used again.
    ASSERT_TRUE(waitFor([&] { return seen.opened == 2; }));
    ASSERT_TRUE(waitFor([&] { return sockets->openCount(Kind::WebServer) == 1; }));
    // Drops the test's reference without calling close(), so the closing has to come from the
    // object's own end.
    second.reset();
    ASSERT_TRUE(waitFor([&] { return sockets->openCount(Kind::WebServer) == 0; }));
    EXPECT_EQ(sockets->latest(Kind::WebServer)->clientCloseCode, 1000);
    // The one close is that of the first socket; the second left without adding another.
    EXPECT_EQ(seen.closes.size(), 1u);
}

}  // namespace
