/*
 * Plays the cloud's side of signing in and keeps the simulated device in step with it. The
 * constructor completes the account, tells SimDeviceServices which devices and tokens are valid,
 * and registers the cloud routes. A client signs in for an access token, then sends it back as
 * "ak" to fetch the profile or a device's token. The handlers share one mutex-guarded state
 * through weak pointers, so they answer 503 once the SimLoginServices object is gone.
 */
#include "sim/SimLoginServices.h"

#include <mutex>

namespace sim {

// The account is written only in the constructor, which lets account() return a reference without
// locking. The two flags can change at any time and need the mutex.
struct SimLoginServices::State {
    mutable std::mutex mutex;
    Account account;
    bool demo = false;
    bool autoSignIn = false;
};

namespace {

// A body that isn't an object, a missing key and a value that isn't a string all give an empty
// string, so callers treat them alike.
std::string textOf(const json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string()
               ? body[key].get<std::string>()
               : std::string();
}

json defaultDevices() {
    return json::array({{{"deviceId", SimDeviceServices::kDeviceId},
                         {"deviceName", "Study NAS"},
                         {"deviceType", "N2"},
                         {"uuid", SimDeviceServices::kP2PUUID},
                         {"sn", "SN-SIM-0001"},
                         {"connectType", 0},
                         {"online", 1}}});
}

// The account's profile as the cloud gives it.
json userInfoOf(const SimLoginServices::Account& known) {
    // The sign-in name doubles as the e-mail address.
    return {{"userId", known.userId},
            {"phone", known.phone},
            {"email", known.account},
            {"nickName", known.nickName}};
}

}  // namespace

SimLoginServices::SimLoginServices(Simulator& sim, SimDeviceServices& device)
    : SimLoginServices(sim, device, Account{}) {}

SimLoginServices::SimLoginServices(Simulator& sim, SimDeviceServices& device, Account account)
    : state_(std::make_shared<State>()) {
    // A default Account has null `devices`, so null, a non-array and an empty array all end up as
    // the one simulated device.
    if (!account.devices.is_array() || account.devices.empty()) account.devices = defaultDevices();
    state_->account = account;
    device.setBoundDevices(account.devices);
    // Without tokens per device a single token serves them all; otherwise the device needs a map
    // from token back to device id.
    if (account.deviceTokens.empty()) {
        device.setRequiredDeviceToken(account.deviceToken);
    } else {
        std::map<std::string, std::string> deviceIdByKid;
        for (const json& entry : account.devices) {
            const std::string id = textOf(entry, "deviceId");
            auto own = account.deviceTokens.find(id);
            // emplace keeps the first entry for a token. With devices A, B and C, where only B has
            // its own token, the shared token maps to A and C adds nothing.
            deviceIdByKid.emplace(
                own != account.deviceTokens.end() ? own->second : account.deviceToken, id);
        }
        device.setDeviceTokens(deviceIdByKid);
    }

    std::weak_ptr<State> weak = state_;
    sim.cloud().route("POST", kSignInPath, [weak](const SimRequest& request) {
        // lock() also keeps the state alive until this request is answered.
        auto state = weak.lock();
        if (!state) return emptyReply(503);
        std::lock_guard<std::mutex> lock(state->mutex);
        const json body = request.jsonBody();
        const std::string name = textOf(body, "account");
        const std::string password = textOf(body, "password");
        const Account& known = state->account;
        // Checked before the comparison, so absent values get their own code instead of counting
        // as a wrong password.
        if (name.empty() || password.empty()) {
            return resultReply(KeyConvention::Code, kMissingValues,
                               "account and password are required");
        }
        if (name != known.account || password != known.password) {
            return resultReply(KeyConvention::Code, kWrongPassword, "wrong account or password");
        }
        return resultReply(KeyConvention::Code, 0, "",
                           {{"accessToken", known.accessToken}, {"userInfo", userInfoOf(known)}});
    });
    sim.cloud().route("POST", kUserInfoPath, [weak](const SimRequest& request) {
        auto state = weak.lock();
        if (!state) return emptyReply(503);
        std::lock_guard<std::mutex> lock(state->mutex);
        if (textOf(request.jsonBody(), "ak") != state->account.accessToken) {
            return resultReply(KeyConvention::Code, kBadAccessToken, "access token invalid");
        }
        return resultReply(KeyConvention::Code, 0, "", {{"userInfo", userInfoOf(state->account)}});
    });
    sim.cloud().route("POST", kDeviceTokenPath, [weak](const SimRequest& request) {
        auto state = weak.lock();
        if (!state) return emptyReply(503);
        std::lock_guard<std::mutex> lock(state->mutex);
        const json body = request.jsonBody();
        const Account& known = state->account;
        if (textOf(body, "ak") != known.accessToken) {
            return resultReply(KeyConvention::Code, kBadAccessToken, "access token invalid");
        }
        const std::string deviceId = textOf(body, "deviceId");
        for (const json& entry : known.devices) {
            // The test for an empty id matters because textOf gives "" for a bind-list entry
            // without a "deviceId", which would otherwise match a request that names no device.
            if (textOf(entry, "deviceId") == deviceId && !deviceId.empty()) {
                auto own = known.deviceTokens.find(deviceId);
                // The same choice as in the constructor, so the token handed out is one that the
                // device was told to accept.
                const std::string& kid =
                    own != known.deviceTokens.end() ? own->second : known.deviceToken;
                return resultReply(KeyConvention::Code, 0, "", {{"kid", kid}});
            }
        }
        return resultReply(KeyConvention::Code, kNotBound, "device not bound to this account");
    });
    sim.cloud().route("POST", kDemoAccountPath, [weak](const SimRequest&) {
        auto state = weak.lock();
        if (!state) return emptyReply(503);
        std::lock_guard<std::mutex> lock(state->mutex);
        // The demo is off until setDemo(true); the flag is read on each request, so switching it
        // takes effect without registering the route again.
        if (!state->demo) {
            return resultReply(KeyConvention::Code, 404, "no such endpoint",
                               json(json::value_t::discarded), 404);
        }
        return resultReply(KeyConvention::Code, 0, "",
                           {{"account", state->account.account},
                            {"password", state->account.password},
                            {"autoSignIn", state->autoSignIn}});
    });
}

const SimLoginServices::Account& SimLoginServices::account() const {
    return state_->account;
}

void SimLoginServices::setDemo(bool demo) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->demo = demo;
}

}  // namespace sim

namespace sim {

void SimLoginServices::setAutoSignIn(bool autoSignIn) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Shows up only in the demo account's answer, so it has no effect while the demo is off.
    state_->autoSignIn = autoSignIn;
}

}  // namespace sim
