/*
 * Answers the account and device requests of a simulated cloud and device from one block of state
 * that tests set and inspect. Both servers get the same gateway services, but only the cloud also
 * asks for the access token; upload, profile and device list exist on the cloud alone. The route
 * handlers share ownership of the state and read it at request time, so a setter call shows in the
 * next reply. One mutex guards that state, and replies and getters hand out copies.
 */
#include "sim/SimAccountServices.h"

#include "sim/SimGatewayRoutes.h"

#include <algorithm>
#include <functional>
#include <mutex>

namespace sim {

namespace {

// A decimal query value, `fallback` when absent or not a number.
size_t queryNumber(const SimRequest& request, const char* name, size_t fallback) {
    auto text = request.queryItem(name);
    // Nine digits at most, so the value stays below 1,000,000,000 and cannot overflow.
    if (!text || text->empty() || text->size() > 9) return fallback;
    size_t value = 0;
    for (char c : *text) {
        // One character that is not a digit rejects the whole text: "25" builds 2, then 25, while
        // "-1" and "2x" give the fallback.
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return value;
}

// The header lines of a part, up to its blank line.
void readPartHeaders(const std::string& headText, SimMultipartPart& part) {
    size_t pos = 0;
    while (pos < headText.size()) {
        size_t end = headText.find("\r\n", pos);
        // The last line has no line break of its own because the caller cuts the text at the blank
        // line. It then runs to the end of the text, and the step of 2 past it ends the loop.
        if (end == std::string::npos) end = headText.size();
        std::string line = headText.substr(pos, end - pos);
        pos = end + 2;
        // Takes the text between the quotes after key=, or "" when the key or the closing quote is
        // absent. For name="file"; filename="a.jpg" the key "name" gives file and "filename" gives
        // a.jpg.
        auto quoted = [&line](const std::string& key) -> std::string {
            size_t at = line.find(key + "=\"");
            if (at == std::string::npos) return {};
            size_t from = at + key.size() + 2;
            size_t to = line.find('"', from);
            return to == std::string::npos ? std::string() : line.substr(from, to - from);
        };
        if (line.rfind("Content-Disposition:", 0) == 0) {
            part.name = quoted("name");
            part.fileName = quoted("filename");
        } else if (line.rfind("Content-Type:", 0) == 0) {
            // 13 is the length of "Content-Type:", so the search starts right after the colon and
            // skips the spaces before the value.
            size_t from = line.find_first_not_of(' ', 13);
            part.contentType = from == std::string::npos ? std::string() : line.substr(from);
        }
    }
}

}  // namespace

// Walks the body from delimiter to delimiter and returns the parts in order, or nullopt as soon as
// the framing breaks, dropping the parts read so far. With boundary B, the body --B CRLF H CRLF
// CRLF abc CRLF --B-- has its headers at 5, the blank line at 6, data from 10 and the next
// delimiter at 13. That gives "abc", and the "--" at 18 ends the list.
std::optional<std::vector<SimMultipartPart>> parseMultipart(const std::string& body,
                                                            const std::string& boundary) {
    const std::string delimiter = "--" + boundary;
    // The body has to open with the delimiter; text ahead of the first part is refused.
    if (body.rfind(delimiter + "\r\n", 0) != 0) return std::nullopt;
    std::vector<SimMultipartPart> parts;
    size_t pos = delimiter.size() + 2;
    while (true) {
        size_t blank = body.find("\r\n\r\n", pos);
        if (blank == std::string::npos) return std::nullopt;
        SimMultipartPart part;
        readPartHeaders(body.substr(pos, blank - pos), part);
        size_t dataStart = blank + 4;
        // The line break before a delimiter belongs to the delimiter, so it is searched for
        // together with it and left out of the data. Line breaks and blank lines inside the data
        // are kept.
        size_t next = body.find("\r\n" + delimiter, dataStart);
        if (next == std::string::npos) return std::nullopt;
        part.data = body.substr(dataStart, next - dataStart);
        parts.push_back(std::move(part));
        size_t after = next + 2 + delimiter.size();
        // The two characters after a delimiter decide: "--" closes the body and whatever follows
        // is ignored, a line break starts another part, anything else is malformed. The position
        // is at most the body's length, so compare cannot throw even when the body ends here.
        if (body.compare(after, 2, "--") == 0) return parts;
        if (body.compare(after, 2, "\r\n") != 0) return std::nullopt;
        pos = after + 2;
    }
}

// Everything the handlers and the test-facing methods share. The mutex is not recursive and the
// token checks and copy() lock it themselves, so none of them may be called while it is held.
struct SimAccountServices::State {
    mutable std::mutex mutex;
    std::string cloudBase;
    std::string accessToken = "sim-access-token";
    std::string deviceToken = "sim-kid";
    std::vector<std::string> otherDeviceTokens;
    json ports = {
        {"nginx_port", 5080}, {"filecloud_transfer_port", 5081}, {"ws_server_port", 5082}};
    json errCodeTable = {
        {"version", 1},
        {"list", json::array({{{"code", kBadAccessToken}, {"msg", "access token invalid"}},
                              {{"code", kBadDeviceToken}, {"msg", "kid invalid"}}})}};
    json albumSetting = {{"defaultPath", "/Photos/Camera"}, {"saveType", 1}};
    json boundDevices = json::array();
    // Accepted uploads in order of arrival; their count also numbers the avatar addresses.
    std::vector<SimMultipartPart> uploads;
    json profile = json::object();
    // One entry for each accepted batchCreate request, holding its "path" list as sent.
    std::vector<json> albumBatches;

    bool accessTokenValid(const std::string& token) const {
        std::lock_guard<std::mutex> lock(mutex);
        // With an empty stored token no request passes, not even one that sends an empty token.
        return !accessToken.empty() && token == accessToken;
    }
    bool deviceTokenValid(const SimRequest& request) const {
        json body = request.jsonBody();
        // Checked before the lookup so that a body of another shape counts as a wrong token
        // instead of making the json library throw.
        if (!body.is_object() || !body.contains("kid") || !body["kid"].is_string()) return false;
        std::lock_guard<std::mutex> lock(mutex);
        const std::string& kid = body["kid"].get_ref<const std::string&>();
        return kid == deviceToken || std::find(otherDeviceTokens.begin(), otherDeviceTokens.end(),
                                               kid) != otherDeviceTokens.end();
    }
    // The value must be a member of this state: it comes in by reference and is read only once the
    // lock is held, so a setter cannot change it halfway through the copy.
    json copy(const json& value) const {
        std::lock_guard<std::mutex> lock(mutex);
        return value;
    }

    // A device service: "kid" must match; through the cloud the access token must too.
    SimReply deviceService(const SimRequest& request, bool throughCloud,
                           const std::function<SimReply(const json& body)>& answer) {
        // The access token is judged first, so a cloud request with both tokens wrong gets
        // kBadAccessToken.
        if (throughCloud && !accessTokenValid(request.queryItem("accessToken").value_or(""))) {
            return resultReply(KeyConvention::ErrorCode, kBadAccessToken, "access token invalid");
        }
        if (!deviceTokenValid(request)) {
            return resultReply(KeyConvention::ErrorCode, kBadDeviceToken, "kid invalid");
        }
        // The answer runs with the mutex free and may lock it. The check above has also made sure
        // that its body is an object with a string "kid".
        return answer(request.jsonBody());
    }

    // Takes the shared pointer along with this because the handlers keep a copy of it, and so the
    // state stays alive for as long as a server can still call them.
    void installGateway(SimServer& server, bool throughCloud, const std::shared_ptr<State>& self) {
        SimGatewayRoutes* routes = &server.gatewayRoutes();
        // Wraps an answer in the token checks, so the services below contain only what happens
        // after a request is accepted.
        auto service = [self, throughCloud](std::function<SimReply(const json&)> answer) {
            return [self, throughCloud, answer](const SimRequest& request) {
                return self->deviceService(request, throughCloud, answer);
            };
        };
        routes->add("/olmcloud/v1/device/appInfo", service([self](const json&) {
                        return resultReply(KeyConvention::ErrorCode, 0, "",
                                           self->copy(self->ports));
                    }));
        routes->add("/olmcloud/v1/photoAlbum/gallery/setting", service([self](const json&) {
                        return resultReply(KeyConvention::ErrorCode, 0, "",
                                           self->copy(self->albumSetting));
                    }));
        routes->add("/olmcloud/v1/photoAlbum/gallery/batchCreate",
                    service([self](const json& body) {
                        // Only the list itself is checked: its entries may be of any type, and an
                        // empty list is recorded too.
                        if (!body.contains("path") || !body["path"].is_array()) {
                            return resultReply(KeyConvention::ErrorCode, kBadAlbumPaths,
                                               "path must be a list");
                        }
                        std::lock_guard<std::mutex> lock(self->mutex);
                        self->albumBatches.push_back(body["path"]);
                        return resultReply(KeyConvention::ErrorCode, 0, "", json::object());
                    }));
        // Added on the server directly and not through service(), so it needs neither token, and
        // it replies in the Code convention where the gateway services use ErrorCode.
        server.route("GET", "/user/other/v1/latestErrCodeDetail", [self](const SimRequest&) {
            return resultReply(KeyConvention::Code, 0, "", self->copy(self->errCodeTable));
        });
    }

    SimReply upload(const SimRequest& request) {
        if (!accessTokenValid(request.queryItem("accessToken").value_or(""))) {
            return resultReply(KeyConvention::Code, kBadAccessToken, "access token invalid");
        }
        std::string type = request.header("Content-Type").value_or("");
        // The header must start with exactly this text, and all that follows is taken as the
        // boundary. Any other type leaves parts unset and ends in the kNoUploadFile reply.
        const std::string prefix = "multipart/form-data; boundary=";
        std::optional<std::vector<SimMultipartPart>> parts;
        if (type.rfind(prefix, 0) == 0)
            parts = parseMultipart(request.body, type.substr(prefix.size()));
        const SimMultipartPart* file = nullptr;
        if (parts) {
            for (const auto& part : *parts) {
                // Does not stop at a match, so the last non-empty part named "file" is the one
                // stored.
                if (part.name == "file" && !part.data.empty()) file = &part;
            }
        }
        if (!file) return resultReply(KeyConvention::Code, kNoUploadFile, "no file in upload");
        std::lock_guard<std::mutex> lock(mutex);
        uploads.push_back(*file);
        // The count is taken after the push and under the same lock, so the first upload gets
        // /public/avatar/1.jpg and no two uploads share a number.
        std::string address =
            cloudBase + "/public/avatar/" + std::to_string(uploads.size()) + ".jpg";
        return resultReply(KeyConvention::Code, 0, "", json{{"avatar", address}});
    }

    SimReply updateUserInfo(const SimRequest& request) {
        // Here the access token comes in the body as "ak", not in the query. A missing or
        // non-string one becomes "" and is refused.
        json body = request.jsonBody();
        std::string ak = body.is_object() && body.contains("ak") && body["ak"].is_string()
                             ? body["ak"].get<std::string>()
                             : std::string();
        if (!accessTokenValid(ak)) {
            return resultReply(KeyConvention::Code, kBadAccessToken, "access token invalid");
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Each accepted update replaces the whole profile, so fields absent from this request are
        // gone afterwards. The token is left out of what is stored.
        profile = json::object();
        for (const auto& [key, value] : body.items()) {
            if (key != "ak") profile[key] = value;
        }
        return resultReply(KeyConvention::Code, 0, "", json::object());
    }

    SimReply accountBindList(const SimRequest& request) {
        if (!accessTokenValid(request.queryItem("accessToken").value_or(""))) {
            return resultReply(KeyConvention::Code, kBadAccessToken, "access token invalid");
        }
        size_t page = queryNumber(request, "page", 1);
        size_t limit = queryNumber(request, "limit", 20);
        json all = copy(boundDevices);
        json devices = json::array();
        // Pages count from 1, and page 0 is read as page 1. With 45 devices and a limit of 20,
        // page 3 starts at index 40 and returns 5, page 4 starts at 60 and returns none, and
        // "total" stays 45 for both.
        for (size_t i = (page > 0 ? page - 1 : 0) * limit; i < all.size() && devices.size() < limit;
             ++i) {
            devices.push_back(all[i]);
        }
        return resultReply(KeyConvention::Code, 0, "",
                           json{{"total", all.size()}, {"devices", devices}});
    }
};

SimAccountServices::SimAccountServices(Simulator& sim) : state_(std::make_shared<State>()) {
    auto self = state_;
    // Set before any route is added, so no handler can read it while it is being written, which is
    // why no lock is taken.
    self->cloudBase = sim.cloudBaseUrl();
    self->installGateway(sim.cloud(), true, self);
    self->installGateway(sim.device(), false, self);
    sim.cloud().route("POST", "/user/v1/upload",
                      [self](const SimRequest& r) { return self->upload(r); });
    sim.cloud().route("POST", "/account/app/cloud/v1/updateUserInfo",
                      [self](const SimRequest& r) { return self->updateUserInfo(r); });
    sim.cloud().route("POST", "/app/api/cloud/v2/accountBindList",
                      [self](const SimRequest& r) { return self->accountBindList(r); });
}

// Takes effect from the next check; an empty token makes every access token check fail.
void SimAccountServices::setAccessToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->accessToken = token;
}

// Replaces only the main token; those given to addDeviceToken stay valid beside it.
void SimAccountServices::setDeviceToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->deviceToken = token;
}

void SimAccountServices::addDeviceToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->otherDeviceTokens.push_back(token);
}

std::string SimAccountServices::accessToken() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->accessToken;
}

std::string SimAccountServices::deviceToken() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->deviceToken;
}

// Stored as given, without a check of its shape, and sent as the data of the next appInfo reply.
void SimAccountServices::setDevicePorts(const json& data) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ports = data;
}

void SimAccountServices::setErrCodeTable(const json& data) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->errCodeTable = data;
}

void SimAccountServices::setAlbumSetting(const json& data) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->albumSetting = data;
}

void SimAccountServices::setBoundDevices(const json& devices) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->boundDevices = devices;
}

std::vector<SimMultipartPart> SimAccountServices::avatarUploads() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->uploads;
}

json SimAccountServices::profile() const {
    // copy() takes the lock itself; locking here as well would deadlock.
    return state_->copy(state_->profile);
}

std::vector<json> SimAccountServices::albumBatches() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->albumBatches;
}

}  // namespace sim
