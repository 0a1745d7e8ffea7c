// The demo device's pushes, as the program's WebSocket client receives them: nothing before the
// program's hello, the greeting after the first delay, then a device event every period, and a
// reconnected socket starts over.
#include "services/DeviceWebSocket.h"
#include "sim/SimDemoDevice.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::waitFor;
using Kind = sim::SimSocketKind;

namespace {

struct Client {
    std::shared_ptr<DeviceWebSocket> socket;
    std::vector<std::string> texts;
    bool opened = false;

    explicit Client(sim::Simulator& sim)
        : socket(DeviceWebSocket::make("ws://127.0.0.1:" + std::to_string(sim.device().port()) +
                                       "/ws")) {
        DeviceWebSocket::Events events;
        events.opened = [this] { opened = true; };
        events.message = [this](bool isText, const std::string& text) {
            if (isText) texts.push_back(text);
        };
        socket->setEvents(std::move(events));
        socket->open();
    }
};

TEST(DemoDevicePushes, GreetingAfterTheHelloThenAnEventEveryPeriodAndAgainAfterAReconnect) {
    sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    sim::SimDemoDevice demo(sim);
    demo.setPushTimes(3, 30);

    auto first = std::make_unique<Client>(sim);
    ASSERT_TRUE(waitFor([&] { return first->opened; }));
    ASSERT_TRUE(waitFor([&] { return demo.sockets().openCount(Kind::WebServer) == 1; }));
    // An open socket that has not said hello yet gets nothing.
    demo.tick(100);
    demo.tick(200);
    EXPECT_EQ(demo.pushed(), 0u);

    ASSERT_TRUE(first->socket->sendText(R"({"type":1})"));
    ASSERT_TRUE(waitFor([&] { return demo.sockets().textCount(Kind::WebServer) == 1; }));
    demo.tick(1000);  // the hello is seen here
    demo.tick(1002.9);
    EXPECT_EQ(demo.pushed(), 0u);
    demo.tick(1003);
    ASSERT_TRUE(waitFor([&] { return first->texts.size() == 1; }));
    EXPECT_EQ(first->texts[0], sim::SimDemoDevice::greeting());
    demo.tick(1029);
    demo.tick(1030);
    demo.tick(1060);
    ASSERT_TRUE(waitFor([&] { return first->texts.size() == 3; }));
    for (size_t i = 1; i < 3; ++i) {
        auto event = nlohmann::json::parse(first->texts[i], nullptr, false);
        ASSERT_TRUE(event.is_object()) << first->texts[i];
        EXPECT_TRUE(event["event"].is_string());
        EXPECT_TRUE(event["time"].is_number_integer());
    }
    EXPECT_NE(first->texts[1], first->texts[2]);

    // The program reconnects: the new socket is greeted anew, and the old schedule is gone.
    first.reset();
    ASSERT_TRUE(waitFor([&] { return demo.sockets().openCount(Kind::WebServer) == 0; }));
    Client second(sim);
    ASSERT_TRUE(waitFor([&] { return second.opened; }));
    ASSERT_TRUE(second.socket->sendText(R"({"type":1})"));
    ASSERT_TRUE(waitFor([&] { return demo.sockets().textCount(Kind::WebServer) == 2; }));
    demo.tick(2000);
    demo.tick(2003);
    ASSERT_TRUE(waitFor([&] { return second.texts.size() == 1; }));
    EXPECT_EQ(second.texts[0], sim::SimDemoDevice::greeting());
    EXPECT_EQ(demo.pushed(), 4u);
}

}  // namespace
