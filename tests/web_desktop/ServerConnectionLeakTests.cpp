// Connections that clients close are closed and freed by both loopback servers: the gateway and
// the simulator (libsoup 3.2 on its own keeps a kept-alive connection's socket open after the
// client has gone).
#include "sim/SimServer.h"
#include "web_desktop/GatewayServerFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <future>

namespace testing_support {
namespace {

size_t openDescriptors() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

using ServerConnections = GatewayServerFixture;

TEST_F(ServerConnections, ClosedKeptAliveConnectionsAreFreed) {
    sim::SimServer simulator("leak");
    ASSERT_TRUE(simulator.start());
    simulator.script("GET", "/ping", sim::jsonReply({{"pong", 1}}));
    struct Server {
        const char* name;
        uint16_t port;
        std::string request;
    } servers[] = {
        {"gateway", port, request("GET", "/rozo/index.html")},
        {"simulator", simulator.port(),
         "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(simulator.port()) + "\r\n\r\n"},
    };
    for (const auto& server : servers) {
        const size_t start = openDescriptors();
        for (int i = 0; i < 1000; ++i) {
            RawHttpConnection connection(server.port);
            ASSERT_TRUE(connection.send(server.request)) << server.name << " " << i;
            auto reply = connection.readResponse();
            ASSERT_TRUE(reply) << server.name << " " << i;
            ASSERT_EQ(reply->status, 200) << server.name;
            ASSERT_NE(reply->header("connection"), "close") << server.name;
        }
        EXPECT_TRUE(waitFor([&] { return openDescriptors() <= start + 10; }, 10.0))
            << server.name << ": " << openDescriptors() << " open, " << start << " at the start";
    }
}

TEST(ServerConnectionBurst, TheSimulatorTakesABurstWhileItsThreadIsBusy) {
    sim::SimServer simulator("burst");
    ASSERT_TRUE(simulator.start());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    simulator.postOnServer([&busy, released](SoupServer*) {
        busy = true;
        released.wait();
    });
    ASSERT_TRUE(waitFor([&] { return busy.load(); }));
    int completed = RawHttpConnection::connectBurst(simulator.port(), 100, 0.5);
    release.set_value();
    EXPECT_EQ(completed, 100);
}

TEST_F(ServerConnections, IdleAndWaitingConnectionsStayUsable) {
    // A kept-alive connection that waits between its requests is not taken for a closed one.
    RawHttpConnection idle(port);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(idle.send(request("GET", "/rozo/index.html")));
        auto reply = idle.readResponse();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        spinFor(0.05);
    }

    // A forward waiting for the device keeps its connection, and the connection serves the next
    // request afterwards.
    fake.answer = [](const ZMLocalGatewayForward&) { return std::optional<ZMResponseInfo>(); };
    RawHttpConnection waiting(port);
    ASSERT_TRUE(waiting.send(postJson("/api/slow", "{}")));
    ASSERT_TRUE(waitFor([&] { return fake.sentCount() == 1; }));
    spinFor(0.1);
    ZMResponseInfo info;
    info.responseData = ZMResponseInfo::json{{"late", true}};
    fake.sent()[0].complete(info);
    auto late = waiting.readResponse();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200);
    ASSERT_TRUE(waiting.send(request("GET", "/rozo/index.html")));
    auto next = waiting.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

}  // namespace
}  // namespace testing_support
