/*
 * Serves a table of endpoints on both the cloud and the device from one shared State. The
 * constructor registers a handler for each table row on each server, and every handler ends in
 * State::answer(), which tries a limited-use reply, then a fixed reply, then the token check, and
 * last the stored or built-in data. Setters change the State under its mutex, so a change counts
 * from the next request on. The request queries and trails read the servers' own logs and
 * recognise entries with the same table.
 */
#include "sim/SimDeviceServices.h"

#include <algorithm>

namespace sim {

namespace {

using Endpoint = SimDeviceServices::Endpoint;

// One row serves both registration and the later recognition of logged requests. Its key
// convention decides how success and refusal are spelled in the reply.
struct EndpointInfo {
    Endpoint endpoint;
    const char* name;
    const char* method;
    const char* path;
    const char* xRoute;  // gateway services only
    KeyConvention keys;
};

// A new endpoint needs a row here: without one no handler is registered, and infoOf() falls back
// to the first row, identity.
const std::vector<EndpointInfo>& endpoints() {
    static const std::vector<EndpointInfo> table = {
        {Endpoint::Identity, "identity", "POST", SimDevice::kGatewayPath, "/fixer/v1/deviceInfo",
         KeyConvention::Code},
        {Endpoint::Detail, "detail", "POST", "/gateway/api/v1/device/dev/get_info", nullptr,
         KeyConvention::Code},
        {Endpoint::Functions, "functions", "GET", "/user/other/v1/funclist", nullptr,
         KeyConvention::Code},
        {Endpoint::LocalUser, "localUser", "POST", SimDevice::kGatewayPath,
         "/olmcloud/v1/local/user/getUserInfo", KeyConvention::Code},
        {Endpoint::DiskStatus, "diskStatus", "POST", "/app/api/cloud/v3/devStatus", nullptr,
         KeyConvention::ErrorCode},
        {Endpoint::StorageList, "storageList", "POST", SimDevice::kGatewayPath,
         "/olmcloud/v1/storage/list", KeyConvention::Code},
        {Endpoint::SpacesV2, "spacesV2", "POST", SimDevice::kGatewayPath,
         "/olmcloud/v1/basic/file/spaces", KeyConvention::Code},
        {Endpoint::SpaceList, "spaceList", "POST", "/gateway/api/v1/basic/file/get_space_list",
         nullptr, KeyConvention::ErrorCode},
        {Endpoint::BindList, "bindList", "POST", "/app/api/cloud/v2/accountBindList", nullptr,
         KeyConvention::ErrorCode},
        {Endpoint::RemoteDomain, "remoteDomain", "POST", SimDevice::kGatewayPath,
         "/fixer/v1/transfer/detail", KeyConvention::Code},
        {Endpoint::HealthCheck, "healthCheck", "POST", "/olmcloud/v1/device/healthCheck", nullptr,
         KeyConvention::Code},
        {Endpoint::FileUrls, "fileUrls", "POST", "/gateway/api/v1/file/downloadUrls", nullptr,
         KeyConvention::Code},
    };
    return table;
}

const EndpointInfo& infoOf(Endpoint endpoint) {
    for (const auto& info : endpoints()) {
        if (info.endpoint == endpoint) return info;
    }
    return endpoints().front();
}

// Gateway services share one method and path, so only the "x-route" header tells them apart. Rows
// without a route match on method and path alone.
bool matches(const EndpointInfo& info, const SimRequest& request) {
    if (request.method != info.method || request.path != info.path) return false;
    if (!info.xRoute) return true;
    return request.header("x-route") == std::string(info.xRoute);
}

// Accepts plain digits only: "12" gives 12, while a missing or empty item, "-1" or "2x" gives the
// fallback.
size_t queryNumber(const SimRequest& request, const char* name, size_t fallback) {
    auto text = request.queryItem(name);
    if (!text || text->empty()) return fallback;
    size_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return value;
}

}  // namespace

// Shared between the test's setters and the server handlers, so its members are used only with the
// mutex held.
struct SimDeviceServices::State {
    std::mutex mutex;
    // Entries here are only the data part and get wrapped in a success reply; those in replies are
    // sent whole, as given.
    std::map<Endpoint, json> data;
    std::map<Endpoint, SimReply> replies;
    json boundDevices = json::array({{{"deviceId", kDeviceId}, {"deviceName", "Study"}}});
    std::map<std::string, std::string> fileAddresses;
    // Accepted device tokens and the device each stands for; empty: any token, the one device.
    std::map<std::string, std::string> deviceIdByKid;
    // Each reply is kept with the number of requests it still has to answer. That number is never
    // zero, since setReplyOnce() erases instead of storing zero.
    std::map<Endpoint, std::pair<SimReply, size_t>> onceReplies;

    SimReply answer(Endpoint endpoint, const SimRequest& request) {
        std::lock_guard<std::mutex> lock(mutex);
        // The reply is copied out before the count drops, because erasing the entry destroys it.
        // With a count of 2, two requests get this reply and the third falls through to the rules
        // below.
        if (auto it = onceReplies.find(endpoint); it != onceReplies.end()) {
            SimReply reply = it->second.first;
            if (--it->second.second == 0) onceReplies.erase(it);
            return reply;
        }
        // Fixed replies, like the limited ones above, are sent before the token check, so a test
        // gets them whatever token the request carries.
        if (auto it = replies.find(endpoint); it != replies.end()) return it->second;
        const EndpointInfo& info = infoOf(endpoint);
        // Only these three endpoints look at the token; the others answer without one even when
        // tokens are set.
        const bool carriesKid = endpoint == Endpoint::Identity || endpoint == Endpoint::Detail ||
                                endpoint == Endpoint::LocalUser;
        std::string deviceId = kDeviceId;
        if (carriesKid && !deviceIdByKid.empty()) {
            json body = request.jsonBody();
            const bool hasKid = body.is_object() && body.contains("kid") && body["kid"].is_string();
            auto known =
                hasKid ? deviceIdByKid.find(body["kid"].get<std::string>()) : deviceIdByKid.end();
            // Once tokens are set, a missing, non-text or unknown "kid" is refused. With none set,
            // any request stands for kDeviceId.
            if (known == deviceIdByKid.end()) return resultReply(info.keys, 10011, "kid invalid");
            deviceId = known->second;
        }
        json payload;
        // Data from setData() replaces the computed or built-in data entirely, so the token's
        // device id is not put into it.
        if (auto it = data.find(endpoint); it != data.end()) {
            payload = it->second;
        } else if (endpoint == Endpoint::BindList) {
            // Pages count from 1, and page 0 is raised to 1 because the unsigned subtraction below
            // would wrap. With three devices, page 2 and limit 2, the loop starts at index 2 and
            // returns one device.
            size_t page = std::max<size_t>(1, queryNumber(request, "page", 1));
            size_t limit = queryNumber(request, "limit", 20);
            json devices = json::array();
            size_t from = (page - 1) * limit;
            for (size_t i = from; i < boundDevices.size() && i < from + limit; ++i) {
                devices.push_back(boundDevices[i]);
            }
            // The total is the number of all bound devices, not of this page, so a client can tell
            // whether more pages follow. A page past the end has an empty list and the same total.
            payload = {{"total", boundDevices.size()}, {"devices", devices}};
        } else if (endpoint == Endpoint::FileUrls) {
            json pathMap = json::object();
            json body = request.jsonBody();
            // A missing or malformed path list still succeeds, with an empty map; entries that are
            // not text are skipped.
            if (body.is_object() && body.contains("paths") && body["paths"].is_array()) {
                for (const json& path : body["paths"]) {
                    if (!path.is_string()) continue;
                    std::string key = path.get<std::string>();
                    auto known = fileAddresses.find(key);
                    // A path without an address set by the test gets a download path on the server
                    // itself: "/mnt/home/a.txt" becomes
                    // "/gateway/api/v1/file/download?path=/mnt/home/a.txt".
                    pathMap[key] = known != fileAddresses.end()
                                       ? known->second
                                       : "/gateway/api/v1/file/download?path=" + key;
                }
            }
            payload = {{"pathMap", pathMap}};
        } else {
            // Only the id follows the token; the name, version and capacities are the same for
            // every device.
            payload = defaultData(endpoint);
            // The device of the token describes itself.
            if (endpoint == Endpoint::Identity) payload["deviceId"] = deviceId;
            if (endpoint == Endpoint::Detail) payload["device_id"] = deviceId;
        }
        return resultReply(info.keys, 0, "", payload);
    }
};

// Keeps a reference to the simulator for the later log queries, so the simulator has to outlive
// this object.
SimDeviceServices::SimDeviceServices(Simulator& sim)
    : sim_(sim), state_(std::make_shared<State>()) {
    for (SimServer* server :
         {static_cast<SimServer*>(&sim.cloud()), static_cast<SimServer*>(&sim.device())}) {
        // Handlers hold the state weakly: the servers may keep them after this object is
        // destroyed, and they then answer 503.
        std::weak_ptr<State> weak = state_;
        for (const auto& info : endpoints()) {
            Endpoint endpoint = info.endpoint;
            SimHandler handler = [weak, endpoint](const SimRequest& request) {
                auto state = weak.lock();
                return state ? state->answer(endpoint, request) : emptyReply(503);
            };
            // Rows with a route are added to the gateway's route table and not to the server's
            // paths, since they all share one path and method.
            if (info.xRoute) {
                server->gatewayRoutes().add(info.xRoute, std::move(handler));
            } else {
                server->route(info.method, info.path, std::move(handler));
            }
        }
    }
}

// Drops a fixed reply for the endpoint, which would otherwise hide the new data. A pending limited
// reply stays and is used up first.
void SimDeviceServices::setData(Endpoint endpoint, const json& data) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->replies.erase(endpoint);
    state_->data[endpoint] = data;
}

// Hides data set earlier without deleting it; a later setData() makes the endpoint answer with
// data again.
void SimDeviceServices::setReply(Endpoint endpoint, SimReply reply) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->replies[endpoint] = std::move(reply);
}

// Anything but an array empties the list. It has no effect while BindList has data of its own from
// setData().
void SimDeviceServices::setBoundDevices(const json& devices) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->boundDevices = devices.is_array() ? devices : json::array();
}

void SimDeviceServices::setFileAddress(const std::string& devicePath, const std::string& address) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fileAddresses[devicePath] = address;
}

// Makes this the one accepted token, standing for kDeviceId, and forgets any others. An empty text
// lifts the check, so all tokens are accepted again.
void SimDeviceServices::setRequiredDeviceToken(const std::string& kid) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->deviceIdByKid.clear();
    if (!kid.empty()) state_->deviceIdByKid[kid] = kDeviceId;
}

// Replaces the whole map instead of adding to it; an empty map turns the token check off.
void SimDeviceServices::setDeviceTokens(const std::map<std::string, std::string>& deviceIdByKid) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->deviceIdByKid = deviceIdByKid;
}

// A count of 0 cancels a pending reply. Calling again replaces both the reply and what was left of
// the old count.
void SimDeviceServices::setReplyOnce(Endpoint endpoint, SimReply reply, size_t count) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (count == 0) {
        state_->onceReplies.erase(endpoint);
        return;
    }
    state_->onceReplies[endpoint] = {std::move(reply), count};
}

// Both servers need the handler, so the first call copies it and only the last one moves it.
void SimDeviceServices::addGatewayRoute(const std::string& xRoute, SimHandler handler) {
    sim_.cloud().gatewayRoutes().add(xRoute, handler);
    sim_.device().gatewayRoutes().add(xRoute, std::move(handler));
}

// Lists the cloud's requests before the device's, not in order of time.
std::vector<SimRequest> SimDeviceServices::requestsTo(Endpoint endpoint) const {
    const EndpointInfo& info = infoOf(endpoint);
    std::vector<SimRequest> found;
    for (const SimServer* server : {static_cast<const SimServer*>(&sim_.cloud()),
                                    static_cast<const SimServer*>(&sim_.device())}) {
        for (const SimRequest& request : server->requestsTo(info.path)) {
            // The path alone is not enough here: for a gateway service the log returns the
            // requests of all gateway services, and this keeps only the right route.
            if (matches(info, request)) found.push_back(request);
        }
    }
    return found;
}

// Gives entries such as "device:identity", all of the device's before the cloud's; orderedTrail()
// is the one to use when the order across servers matters. Requests that match no table row are
// left out.
std::vector<std::string> SimDeviceServices::trail() const {
    std::vector<std::string> names;
    for (const SimServer* server : {static_cast<const SimServer*>(&sim_.device()),
                                    static_cast<const SimServer*>(&sim_.cloud())}) {
        for (const SimRequest& request : server->requests()) {
            for (const auto& info : endpoints()) {
                if (matches(info, request)) {
                    names.push_back(server->name() + ":" + info.name);
                    // Stops at the first matching row, so a request appears once at most.
                    break;
                }
            }
        }
    }
    return names;
}

std::vector<std::string> SimDeviceServices::orderedTrail() const {
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> seen;
    for (const SimServer* server : {static_cast<const SimServer*>(&sim_.device()),
                                    static_cast<const SimServer*>(&sim_.cloud())}) {
        for (const SimRequest& request : server->requests()) {
            for (const auto& info : endpoints()) {
                if (matches(info, request)) {
                    seen.emplace_back(request.receivedAt, server->name() + ":" + info.name);
                    break;
                }
            }
        }
    }
    // The sort merges the two logs by arrival time. Being stable, it keeps requests with equal
    // times in the order they were collected, the device's first.
    std::stable_sort(seen.begin(), seen.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& entry : seen) names.push_back(std::move(entry.second));
    return names;
}

const char* SimDeviceServices::name(Endpoint endpoint) {
    return infoOf(endpoint).name;
}

// The starting data for endpoints a test has not set. answer() overwrites the ids of Identity and
// Detail with the token's device, so the ids here show only when this is called directly.
json SimDeviceServices::defaultData(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::Identity:
            return {{"deviceId", kDeviceId},
                    {"deviceName", "Study NAS"},
                    {"deviceType", "N2"},
                    {"sn", "SN-SIM-0001"},
                    {"uuid", kP2PUUID}};
        case Endpoint::Detail:
            return {{"device_id", kDeviceId},   {"device_name", "Study NAS"},
                    {"version_code", "2.4.1"},  {"wan_wired_ip", "127.0.0.1"},
                    {"total_capacity", 2048},   {"free_capacity", 1024},
                    {"fw_version", "2.4.1-sim"}};
        case Endpoint::Functions:
            return {{"func", {{"newUploadMode", 1}}}};
        case Endpoint::LocalUser:
            return {{"user_id", "local-7"}, {"cloud_phone", ""}};
        case Endpoint::DiskStatus:
            return {{"disk_status", {{"status", 0}}}};
        case Endpoint::StorageList:
            return {
                {"storage_list", json::array({{{"path", "/mnt/pool1"}, {"is_system_disk", 1}}})}};
        case Endpoint::SpacesV2:
            return {{"user", {{"partitions", json::array({{{"path", "/mnt/v2/home"}}})}}}};
        case Endpoint::SpaceList:
            return {{"space_list",
                     json::array(
                         {{{"path", "/mnt/public"}, {"is_public", true}},
                          {{"path", "/mnt/home"}, {"is_public", false}, {"is_external", false}}})}};
        case Endpoint::RemoteDomain:
            return {{"status", 1}, {"domain", "sim-dev-001.relay.invalid"}};
        // answer() builds the bind list and file addresses itself before it would ask here. The
        // health check does come here: an empty object in a success reply is its whole answer.
        case Endpoint::BindList:
        case Endpoint::HealthCheck:
        case Endpoint::FileUrls:
            return json::object();
    }
    return json::object();
}

}  // namespace sim
