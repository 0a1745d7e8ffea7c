/*
 * Passes a gateway request to the handler stored under its "x-route" value, with a mutex around
 * the table.
 */
#include "sim/SimGatewayRoutes.h"

namespace sim {

void SimGatewayRoutes::add(const std::string& xRoute, SimHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[xRoute] = std::move(handler);
}

SimReply SimGatewayRoutes::reply(const SimRequest& request) const {
    SimHandler handler;
    {
        // The handler is copied out and called unlocked, so it may call add() itself.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handlers_.find(request.header("x-route").value_or(""));
        if (it != handlers_.end()) handler = it->second;
    }
    if (handler) return handler(request);
    return resultReply(KeyConvention::ErrorCode, 404, "no such service route",
                       json(json::value_t::discarded), 404);
}

}  // namespace sim
