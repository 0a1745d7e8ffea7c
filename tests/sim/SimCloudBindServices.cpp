/*
 * Hands out a scripted bind token to callers that present the signed-in account's access token and
 * a device id. The constructor takes the token from the login services, serves the web pages on
 * the cloud and adds the route; the handler and the accessors then share one mutex-guarded State.
 */
#include "sim/SimCloudBindServices.h"

#include "sim/SimWebPages.h"

#include <mutex>

namespace sim {

struct SimCloudBindServices::State {
    std::mutex mutex;
    std::string accessToken;
    std::string token = "sim-bind-token-0001";
};

SimCloudBindServices::SimCloudBindServices(Simulator& sim, const SimLoginServices& login)
    : state_(std::make_shared<State>()) {
    // Copied once, so a later change of the login's account is not seen here.
    state_->accessToken = login.account().accessToken;
    SimWebPages::serve(sim.cloud());
    std::weak_ptr<State> weak = state_;
    sim.cloud().route("POST", kBindTokenPath, [weak](const SimRequest& request) {
        auto state = weak.lock();
        if (!state) return emptyReply(503);
        std::lock_guard<std::mutex> lock(state->mutex);
        const json body = request.jsonBody();
        const auto text = [&body](const char* key) {
            auto it = body.is_object() ? body.find(key) : body.end();
            return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        // A missing or non-string "ak" reads as empty, so without the second test an account with
        // no token would accept it.
        if (text("ak") != state->accessToken || state->accessToken.empty()) {
            return resultReply(KeyConvention::Code, kBadAccessToken, "access token invalid");
        }
        if (text("deviceId").empty()) {
            return resultReply(KeyConvention::Code, kMissingDevice, "device id is required");
        }
        return resultReply(KeyConvention::Code, 0, "", {{"bindToken", state->token}});
    });
}

std::string SimCloudBindServices::bindToken() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->token;
}

void SimCloudBindServices::setBindToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->token = token;
}

}  // namespace sim
