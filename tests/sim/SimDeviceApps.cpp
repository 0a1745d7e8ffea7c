/*
 * Answers two gateway routes from one mutex-guarded State, which tests change through the setters
 * while requests are being served. Both routes go through the same wrapper, which checks the
 * token, takes the lock and wraps the data in a success reply.
 */
#include "sim/SimDeviceApps.h"

#include "sim/SimGatewayRoutes.h"

#include <functional>
#include <mutex>

namespace sim {

struct SimDeviceApps::State {
    mutable std::mutex mutex;
    json containers = json::array();
    json player = {{"type", 0}, {"player", ""}};
    size_t playerRequests = 0;

    static bool hasDeviceToken(const SimRequest& request) {
        const json body = request.jsonBody();
        // A body that is not an object, or a "kid" that is missing, not a string or empty, counts
        // as no token. Any other text is accepted.
        auto kid = body.is_object() ? body.find("kid") : body.end();
        return kid != body.end() && kid->is_string() && !kid->get<std::string>().empty();
    }
};

SimDeviceApps::SimDeviceApps(Simulator& sim) : state_(std::make_shared<State>()) {
    // The handlers share ownership of the state, so they still work after this object is gone.
    auto self = state_;
    SimGatewayRoutes& routes = sim.device().gatewayRoutes();
    auto add = [&routes, self](const std::string& xRoute, std::function<json(State&)> answer) {
        routes.add(xRoute, [self, answer](const SimRequest& request) {
            // Refused requests return before the answer function runs, so they do not raise
            // playerRequests.
            if (!State::hasDeviceToken(request)) {
                return resultReply(KeyConvention::ErrorCode, kNoDeviceToken, "kid invalid");
            }
            std::lock_guard<std::mutex> lock(self->mutex);
            return resultReply(KeyConvention::ErrorCode, 0, "", answer(*self));
        });
    };
    add(kContainersRoute, [](State& s) { return json{{"containers", s.containers}}; });
    add(kPlayerRoute, [](State& s) {
        ++s.playerRequests;
        return s.player;
    });
}

void SimDeviceApps::setContainers(const json& containers) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->containers = containers;
}

void SimDeviceApps::setPlayerSetting(int64_t type, const std::string& player) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->player = {{"type", type}, {"player", player}};
}

size_t SimDeviceApps::playerRequests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->playerRequests;
}

}  // namespace sim
