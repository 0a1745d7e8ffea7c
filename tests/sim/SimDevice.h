// The simulated storage device. It answers what tests script on it; the device's own services
// (gateway proxy, identity, detail, function list, ports, health check, file addresses, file
// service, WebSockets) belong here as they are needed.
#pragma once

#include "sim/SimGatewayRoutes.h"
#include "sim/SimServer.h"

namespace sim {

class SimDevice : public SimServer {
  public:
    SimDevice();

    // The path of the device's service gateway ("x-service" and "x-route" name the service).
    static constexpr const char* kGatewayPath = SimGatewayRoutes::kPath;
};

}  // namespace sim
