/*
 * Plays the cloud's bind check and the device's storage routes from one scripted State. Storage
 * requests pass through State::storage, which checks service, token and device and applies
 * scripted failures before it calls the route's own answer. The disk list, the status and the
 * update share the default-disk fields, so an accepted update changes what the other two report.
 * The setters and the handlers take the same mutex.
 */
#include "sim/SimCloudDiskServices.h"

#include "sim/SimGatewayRoutes.h"

#include <functional>
#include <map>
#include <mutex>

namespace sim {

struct SimCloudDiskServices::State {
    mutable std::mutex mutex;
    std::string accessToken = "sim-access-token";
    std::string deviceId = "sim-device-1";
    int64_t bindCode = 28011;
    json bindData = json::object();
    // Kept apart from the label below: the status route reports this flag alone, and it can be
    // true while no label is known.
    bool defaultDiskSet = true;
    std::string defaultDisk;  // the "diskLable" the list marks as the default, "" for none
    json diskList = {{"disks", json::array({{{"diskLable", "sda1"}, {"size", 1000}},
                                            {{"diskLable", "sdb1"}, {"size", 2000}}})}};
    json info = {{"model", "sim-nas"}, {"version", "1.0"}};
    // Maps a route to the code and data that replace its normal answer.
    std::map<std::string, std::pair<int64_t, json>> failures;
    std::vector<std::string> updates;

    // A storage request through the cloud: the service, token and device must match.
    SimReply storage(const SimRequest& request, const std::string& xRoute,
                     const std::function<SimReply(const json& body)>& answer) {
        // The checks run in a fixed order and the first that fails decides the reply: a request
        // with a wrong service and a wrong token gets kWrongService.
        if (request.header("x-service").value_or("") != "lprocd") {
            return resultReply(KeyConvention::ErrorCode, kWrongService, "x-service must be lprocd");
        }
        {
            // The lock ends with this block, before the answer runs. The route functions lock the
            // same mutex, which is not recursive, so holding it across the call would deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            if (request.queryItem("accessToken").value_or("") != accessToken) {
                return resultReply(KeyConvention::ErrorCode, kBadAccessToken,
                                   "access token invalid");
            }
            if (request.queryItem("deviceId").value_or("") != deviceId) {
                return resultReply(KeyConvention::ErrorCode, kUnknownDevice, "device not found");
            }
            // Looked up after the credentials, so a request with a bad token gets its own refusal
            // even on a failing route. A failed update returns here and is neither recorded nor
            // applied.
            auto failure = failures.find(xRoute);
            if (failure != failures.end()) {
                return resultReply(KeyConvention::ErrorCode, failure->second.first, "failed",
                                   failure->second.second);
            }
        }
        return answer(request.jsonBody());
    }

    SimReply accountIsBind(const SimRequest& request) {
        json body = request.jsonBody();
        std::lock_guard<std::mutex> lock(mutex);
        if (!body.is_object() || body.value("ak", std::string()) != accessToken) {
            return resultReply(KeyConvention::Code, kBadAccessToken, "access token invalid");
        }
        return resultReply(KeyConvention::Code, bindCode, "", bindData);
    }
};

SimCloudDiskServices::SimCloudDiskServices(Simulator& sim) : state_(std::make_shared<State>()) {
    // A strong reference: the handlers keep the State alive, so they go on answering after this
    // object is gone.
    auto self = state_;
    sim.cloud().route("POST", "/app/api/cloud/v3/accountIsBind",
                      [self](const SimRequest& r) { return self->accountIsBind(r); });
    SimGatewayRoutes& routes = sim.cloud().gatewayRoutes();
    // This helper uses the routes reference only while the constructor runs. The stored handler
    // copies the State pointer, the route and the answer, as it is called long after these locals
    // are gone.
    auto add = [&routes, self](const std::string& xRoute,
                               std::function<SimReply(State&, const json&)> answer) {
        routes.add(xRoute, [self, xRoute, answer](const SimRequest& request) {
            return self->storage(request, xRoute,
                                 [&](const json& body) { return answer(*self, body); });
        });
    };
    add("/pcnas/disk/list", [](State& s, const json&) {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Once a default disk is known, each disk says whether it is the one.
        json list = s.diskList;
        // Marks are written into the copy, so the scripted list stays as it was set. With "sdb1"
        // as default, sda1 gets false and sdb1 true; if the flag is off, both get false. Without a
        // label no disk gets the member.
        if (!s.defaultDisk.empty() && list.is_object() && list.contains("disks") &&
            list["disks"].is_array()) {
            for (json& disk : list["disks"]) {
                if (!disk.is_object()) continue;
                disk["isDefault"] =
                    s.defaultDiskSet && disk.value("diskLable", std::string()) == s.defaultDisk;
            }
        }
        return resultReply(KeyConvention::ErrorCode, 0, "", list);
    });
    add("/pcnas/disk/status", [](State& s, const json&) {
        std::lock_guard<std::mutex> lock(s.mutex);
        return resultReply(KeyConvention::ErrorCode, 0, "", json{{"status", s.defaultDiskSet}});
    });
    add("/pcnas/disk/update", [](State& s, const json& body) {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A missing "diskRoot" counts as an empty one: it is still recorded as an update, and it
        // clears the default disk and turns the status to false.
        const std::string root = body.is_object() ? body.value("diskRoot", std::string()) : "";
        s.updates.push_back(root);
        s.defaultDiskSet = !root.empty();
        s.defaultDisk = root;
        return resultReply(KeyConvention::ErrorCode, 0, "", json::object());
    });
    add("/pcnas/info", [](State& s, const json&) {
        std::lock_guard<std::mutex> lock(s.mutex);
        return resultReply(KeyConvention::ErrorCode, 0, "", s.info);
    });
}

void SimCloudDiskServices::setAccessToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->accessToken = token;
}

void SimCloudDiskServices::setDeviceId(const std::string& deviceId) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->deviceId = deviceId;
}

void SimCloudDiskServices::setBindAnswer(int64_t code, const json& data) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->bindCode = code;
    state_->bindData = data;
}

// Leaves the label alone, so turning the flag off and on again brings back the same marked disk.
void SimCloudDiskServices::setDefaultDiskSet(bool set) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->defaultDiskSet = set;
}

// Sets label and flag together, as an update does; an empty label means no default disk. A later
// setDefaultDiskSet can still change the flag.
void SimCloudDiskServices::setDefaultDisk(const std::string& diskLable) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->defaultDisk = diskLable;
    state_->defaultDiskSet = !diskLable.empty();
}

// The failure stays in force for later requests to that route; a second call for the same route
// replaces it.
void SimCloudDiskServices::failRoute(const std::string& xRoute, int64_t code, const json& data) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failures[xRoute] = {code, data};
}

void SimCloudDiskServices::setDiskList(const json& data) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->diskList = data;
}

void SimCloudDiskServices::setInfo(const json& data) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->info = data;
}

std::vector<std::string> SimCloudDiskServices::diskUpdates() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->updates;
}

}  // namespace sim
