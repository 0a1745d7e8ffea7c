// A running gateway on the fixture document root with the test upstream, and request builders.
#pragma once

#include "support/RawHttpConnection.h"
#include "support/TestSupport.h"
#include "web_desktop/GatewayTestUpstream.h"
#include "web_desktop/ZMLocalGateway.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

// Each test talks over a real socket to a gateway of its own, on a port that the system picks.
class GatewayServerFixture : public ::testing::Test {
  protected:
    static std::string fixtureRoot() {
        return std::filesystem::path(ORVALLE_TEST_DATA_DIR "/webroot").lexically_normal();
    }

    // A derived fixture that serves another folder overrides this and calls startGateway() itself.
    void SetUp() override { startGateway(fixtureRoot()); }
    void TearDown() override {
        // The pointer is still null if the setup failed before the gateway was made.
        if (gateway) gateway->stop();
    }

    void startGateway(const std::string& root) {
        gateway = std::make_unique<ZMLocalGateway>(root, fake.upstream());
        std::string error;
        // Port 0 asks for any free port, so the real one can be read only after a successful
        // start.
        ASSERT_TRUE(gateway->start(0, &error)) << error;
        port = gateway->port();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // A request with our Host, the extra header lines (each ending in CRLF) and a body sent with
    // its Content-Length.
    std::string request(const std::string& method, const std::string& target,
                        const std::string& headers = "", const std::string& body = "") const {
        std::string text =
            method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers;
        // Without a body the header is left out and the blank line ends the request.
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }
    std::string postJson(const std::string& target, const std::string& body,
                         const std::string& headers = "") const {
        return request("POST", target, "Content-Type: application/json;charset=UTF-8\r\n" + headers,
                       body);
    }

    // A reply to HEAD may announce a length without sending a body, so headOnly must be set for
    // it.
    std::optional<RawHttpResponse> exchange(const std::string& text, bool headOnly = false) const {
        return RawHttpConnection::exchange(port, text, headOnly);
    }

    // The upstream's callbacks point into this object. Members are destroyed in reverse order, so
    // it must stay declared before the gateway.
    GatewayTestUpstream fake;
    std::unique_ptr<ZMLocalGateway> gateway;
    uint16_t port = 0;
};

}  // namespace testing_support
