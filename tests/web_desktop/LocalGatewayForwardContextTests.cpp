// Forwarded replies go from the HTTP client straight to the gateway's own thread: a main thread
// that is busy (here: not running its context at all) does not hold them up.
#include "sim/Simulator.h"
#include "support/SimulatedDeviceChoice.h"
#include "web_desktop/ZMLocalGateway.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace {

// One request on a fresh connection, read with plain blocking calls (nothing here runs a
// context): the reply as text up to the end of its body, or "" after `seconds`.
std::string blockingExchange(uint16_t port, const std::string& request, int seconds) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    timeval timeout{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            reply.append(buffer, static_cast<size_t>(n));
            size_t head = reply.find("\r\n\r\n");
            size_t length = reply.find("Content-Length: ");
            if (head != std::string::npos && length != std::string::npos &&
                reply.size() >= head + 4 + std::stoul(reply.substr(length + 16))) {
                break;
            }
        }
    }
    close(fd);
    return reply;
}

TEST(LocalGatewayForwardContext, RepliesDoNotWaitForTheMainThread) {
    sim::Simulator sim;
    ASSERT_TRUE(sim.start());
    sim.pointBuildSettingsAtCloud();
    testing_support::chooseSimulatedDevice(sim.device().port());
    sim.device().script(
        "GET", "/api/busy",
        sim::resultReply(sim::KeyConvention::ErrorCode, 0, "", sim::json{{"a", 1}}));
    sim.device().script(
        "POST", "/api/busy",
        sim::resultReply(sim::KeyConvention::ErrorCode, 0, "", sim::json{{"b", 2}}));
    ZMLocalGateway gateway(
        std::filesystem::path(ORVALLE_TEST_DATA_DIR "/webroot").lexically_normal(),
        ZMLocalGatewayUpstream::standard());
    ASSERT_TRUE(gateway.start());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(gateway.port()) + "\r\n";

    // The main thread only waits for the client thread; its context does not run meanwhile.
    auto client = std::async(std::launch::async, [&] {
        std::string get =
            blockingExchange(gateway.port(), "GET /api/busy HTTP/1.1\r\n" + host + "\r\n", 5);
        std::string post = blockingExchange(gateway.port(),
                                            "POST /api/busy HTTP/1.1\r\n" + host +
                                                "Content-Type: application/json\r\n"
                                                "Content-Length: 2\r\n\r\n{}",
                                            5);
        return std::make_pair(get, post);
    });
    auto [get, post] = client.get();
    EXPECT_EQ(get.rfind("HTTP/1.1 200", 0), 0u) << get;
    EXPECT_NE(get.find(R"("data":{"a":1})"), std::string::npos) << get;
    EXPECT_EQ(post.rfind("HTTP/1.1 200", 0), 0u) << post;
    EXPECT_NE(post.find(R"("data":{"b":2})"), std::string::npos) << post;
    gateway.stop();
}

}  // namespace
