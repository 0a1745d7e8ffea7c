// The device services behind one gateway path, told apart by the "x-route" header (the device's
// own gateway and the cloud's gateway proxy both work this way). Each server owns one
// (SimServer::gatewayRoutes()); services add a handler per route; a route with no handler gets a
// 404 reply.
#pragma once

#include "sim/SimServer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sim {

class SimGatewayRoutes {
  public:
    static constexpr const char* kPath = "/gateway/api/v2/proxy";

    void add(const std::string& xRoute, SimHandler handler);

    SimReply reply(const SimRequest& request) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, SimHandler> handlers_;
};

}  // namespace sim
