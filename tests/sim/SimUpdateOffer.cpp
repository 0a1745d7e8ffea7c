/*
 * Plays the cloud's answers to an update check and to a request for account links, as two POST
 * routes on the simulator's cloud. The routes reach the shared, mutex-guarded state through a weak
 * pointer and answer 503 once the owner is gone. An offer puts the installer on an image server
 * and records its description, which the update route hands out only when its version is newer
 * than the one in the request.
 */
#include "sim/SimUpdateOffer.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// Dotted version numbers compared part by part ("2.10" is newer than "2.9").
std::vector<long> partsOf(const std::string& version) {
    std::vector<long> parts;
    std::stringstream stream(version);
    std::string part;
    while (std::getline(stream, part, '.')) parts.push_back(std::strtol(part.c_str(), nullptr, 10));
    return parts;
}

bool newer(const std::string& offered, const std::string& current) {
    std::vector<long> a = partsOf(offered), b = partsOf(current);
    // Pads the shorter list with zeros, so "2.0" equals "2.0.0"; otherwise the longer vector would
    // compare as greater. "2.0.1" against "2.0" becomes {2,0,1} against {2,0,0} and is newer.
    a.resize(std::max(a.size(), b.size()));
    b.resize(a.size());
    return a > b;
}

}  // namespace

SimUpdateOffer::SimUpdateOffer(Simulator& sim) : state_(std::make_shared<State>()) {
    // Copied once, so the links keep this address for the life of the object.
    state_->cloudBase = sim.cloudBaseUrl();
    std::weak_ptr<State> weak = state_;
    sim.cloud().route("POST", kUpdatePath, [weak](const SimRequest& request) {
        auto state = weak.lock();
        if (!state) return emptyReply(503);
        std::lock_guard<std::mutex> lock(state->mutex);
        const json body = request.jsonBody();
        // Recorded before the failure check, so askedVersion() also works while failures are set.
        // A body without a text "version" records "".
        state->asked = body.is_object() && body.contains("version") && body["version"].is_string()
                           ? body["version"].get<std::string>()
                           : std::string();
        if (state->failure != 0) {
            return resultReply(KeyConvention::Code, state->failure, state->failureText);
        }
        // The contains() test guards the lookup while nothing is offered. An asked version of ""
        // has no parts and counts as all zeros, so an offered "2.0.0" is newer.
        const bool offered = state->offer.contains("version") &&
                             newer(state->offer["version"].get<std::string>(), state->asked);
        return resultReply(KeyConvention::Code, 0, "", offered ? state->offer : json::object());
    });
    sim.cloud().route("POST", kLinksPath, [weak](const SimRequest&) {
        auto state = weak.lock();
        if (!state) return emptyReply(503);
        std::lock_guard<std::mutex> lock(state->mutex);
        return resultReply(KeyConvention::Code, 0, "", SimUpdateOffer::linksOf(state->cloudBase));
    });
}

// Decoding "%253A" once gives "%3A", and a second time ":".
json SimUpdateOffer::linksOf(const std::string& base) {
    // The pages send the person back to the sign-in page: its address, encoded twice.
    const std::string back = "http%253A%252F%252F127.0.0.1%252Fsigned-in";
    return {{"forgotPassword", base + "/web/forgot-password?lang=en&redirect_uri=" + back},
            {"register", base + "/web/register?lang=en&redirect_uri=" + back},
            {"terms", base + "/web/terms.html"},
            {"help", base + "/web/help.html"},
            {"site", base + "/web/"}};
}

json SimUpdateOffer::links() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return linksOf(state_->cloudBase);
}

void SimUpdateOffer::offer(const std::string& version, SimImageServer& images,
                           const std::string& path, const std::string& bytes,
                           const std::string& notes) {
    // The file is in place before the offer is visible, so no reply names a download that isn't
    // served yet.
    images.serveFile(path, bytes);
    std::lock_guard<std::mutex> lock(state_->mutex);
    // For "/release/Orvalle-2.0.0.img" the file name is "Orvalle-2.0.0.img". Without a slash, npos
    // + 1 wraps to 0 and the whole path is used.
    state_->offer = {{"version", version},
                     {"downloadUrl", images.baseUrl() + path},
                     {"fileName", path.substr(path.rfind('/') + 1)},
                     {"fileSize", bytes.size()},
                     {"notes", notes}};
}

void SimUpdateOffer::setFailure(int64_t code, const std::string& message) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failure = code;
    state_->failureText = message;
}

std::string SimUpdateOffer::askedVersion() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->asked;
}

}  // namespace sim
