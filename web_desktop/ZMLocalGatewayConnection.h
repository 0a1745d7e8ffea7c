// What the gateway keeps of the request a connection is serving. A fresh one is made for every
// request (a kept-alive connection gets one per request in turn), so a forward address or body
// can never be left over from an earlier request on the same connection.
#pragma once

#include "web_desktop/ZMLocalGatewayRoute.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class ZMLocalGatewayConnection {
  public:
    ZMLocalGatewayConnection() { ++live(); }
    ~ZMLocalGatewayConnection() { --live(); }
    ZMLocalGatewayConnection(const ZMLocalGatewayConnection&) = delete;
    ZMLocalGatewayConnection& operator=(const ZMLocalGatewayConnection&) = delete;

    // Requests whose state is still held, in the whole process (tests check that nothing of a
    // finished or abandoned request stays behind).
    static size_t liveCount() { return live().load(); }

    // The forward address of this request.
    std::string replayRequestUrl;
    // The JSON object of this POST's body; nothing when the body is empty or not an object.
    std::optional<nlohmann::ordered_json> replayRequestParams;

    // The request as the header guards accepted it.
    std::string method;
    std::string uriText;  // path and "?query" as received
    ZMLocalGatewayRequestPath path;
    std::optional<std::string> query;

  private:
    static std::atomic<size_t>& live() {
        static std::atomic<size_t> count{0};
        return count;
    }
};
