/*
 * Answers requests about a device's cameras from one JSON list held in a mutex-guarded State. The
 * constructor registers the list and delete routes with the gateway and the snapshot path on both
 * servers, and the handlers share that State with the public accessors, so a removal through the
 * gateway shows in cameras() and in later snapshots. Frames are drawn on request from a copy of
 * the list and a time in seconds. Events do not touch the list: pushEvent formats one and hands it
 * to the device's sockets.
 */
#include "sim/SimCameraServices.h"

#include <glib.h>

#include <mutex>
#include <sstream>

namespace sim {

// Shared by the object and its request handlers; the mutex guards the list, since a handler may
// run while a test reads or replaces it.
struct SimCameraServices::State {
    std::mutex mutex;
    json cameras = defaultCameras();
};

namespace {

// Text safe inside an XML document.
std::string xmlText(const std::string& text) {
    // One pass over the input, so the ampersands this adds are not escaped again: "A&B" becomes
    // "A&amp;B". Bytes of multi-byte characters fall to the default case and pass unchanged.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The fallback covers a value that is no object, a missing key and a member that is not a string;
// a member holding an empty string is returned as it is.
std::string textOf(const json& object, const char* key, const std::string& otherwise = {}) {
    auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_string() ? it->get<std::string>() : otherwise;
}

// Uses the local time zone, so the same second prints differently on machines in different zones.
// A time GLib cannot represent gives an empty text.
std::string clockText(int64_t unixSeconds) {
    GDateTime* time = g_date_time_new_from_unix_local(unixSeconds);
    if (!time) return "";
    gchar* formatted = g_date_time_format(time, "%Y-%m-%d %H:%M:%S");
    std::string out = formatted ? formatted : "";
    g_free(formatted);
    g_date_time_unref(time);
    return out;
}

}  // namespace

SimCameraServices::SimCameraServices(Simulator& sim, SimDeviceServices& device)
    : state_(std::make_shared<State>()) {
    // The handlers hold only a weak reference, so they do not keep the State alive once this
    // object is gone; a request after that gets a 500 answer. Each handler's locked pointer is
    // declared before its lock guard, so the mutex outlives the guard.
    std::weak_ptr<State> weak = state_;
    device.addGatewayRoute(kListRoute, [weak](const SimRequest&) {
        auto state = weak.lock();
        if (!state) return resultReply(KeyConvention::Code, 500, "gone");
        std::lock_guard<std::mutex> lock(state->mutex);
        return resultReply(KeyConvention::Code, 0, "", {{"cameras", state->cameras}});
    });
    device.addGatewayRoute(kDeleteRoute, [weak](const SimRequest& request) {
        auto state = weak.lock();
        if (!state) return resultReply(KeyConvention::Code, 500, "gone");
        const json body = request.jsonBody();
        // The end iterator stands for "no id given", for a body that is no object as well as for
        // one without the member; no camera matches then and the reply is kNoSuchCamera.
        auto id = body.is_object() ? body.find("id") : body.end();
        std::lock_guard<std::mutex> lock(state->mutex);
        // Builds the remaining list aside and stores it only after a match, so a failed request
        // changes nothing. Ids compare as JSON values: the number 1 does not match the string "1".
        // Entries sharing the id are all removed.
        json kept = json::array();
        bool found = false;
        for (const json& camera : state->cameras) {
            auto cameraId = camera.find("id");
            if (id != body.end() && cameraId != camera.end() && *cameraId == *id) {
                found = true;
            } else {
                kept.push_back(camera);
            }
        }
        if (!found) return resultReply(KeyConvention::Code, kNoSuchCamera, "no such camera");
        state->cameras = kept;
        return resultReply(KeyConvention::Code, 0, "");
    });
    auto snapshot = [weak](const SimRequest& request) {
        auto state = weak.lock();
        if (!state) return textReply("gone", "text/plain", 500);
        // The list is copied under the lock and the picture drawn after its release, so drawing
        // does not hold up the other handlers.
        json cameras;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            cameras = state->cameras;
        }
        const std::string svg =
            snapshotOf(cameras, request.queryItem("id").value_or(""), g_get_real_time() / 1000000);
        if (svg.empty()) return textReply("no such camera", "text/plain", 404);
        SimReply reply = textReply(svg, "image/svg+xml");
        // Keeps a client from storing the frame, so a refresh of the same address fetches a new
        // one.
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    };
    sim.device().route("GET", kSnapshotPath, snapshot);
    sim.cloud().route("GET", kSnapshotPath, snapshot);
}

json SimCameraServices::defaultCameras() {
    return json::array({{{"id", "cam-01"},
                         {"name", "Front door"},
                         {"model", "OV-C200"},
                         {"online", true},
                         {"resolution", "1920×1080"},
                         {"location", "Entrance"}},
                        {{"id", "cam-02"},
                         {"name", "Garden"},
                         {"model", "OV-C310"},
                         {"online", true},
                         {"resolution", "2560×1440"},
                         {"location", "Back yard"}}});
}

// Returns a copy made under the lock; changing it does not affect the device until it is passed to
// setCameras.
json SimCameraServices::cameras() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->cameras;
}

void SimCameraServices::setCameras(const json& cameras) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cameras = cameras;
}

std::string SimCameraServices::event(const std::string& cameraId, const std::string& kind,
                                     int64_t unixSeconds) {
    return json{{"event", "camera." + kind}, {"cameraId", cameraId}, {"time", unixSeconds}}.dump();
}

// GLib's clock counts microseconds, hence the division to get the whole seconds the event carries.
bool SimCameraServices::pushEvent(SimDeviceSockets& sockets, const std::string& cameraId,
                                  const std::string& kind) {
    return sockets.pushText(SimSocketKind::WebServer,
                            event(cameraId, kind, g_get_real_time() / 1000000));
}

// cameras() releases the lock before the drawing starts, and the static function works on that
// copy alone.
std::string SimCameraServices::snapshot(const std::string& cameraId, int64_t unixSeconds) const {
    return snapshotOf(cameras(), cameraId, unixSeconds);
}

std::string SimCameraServices::snapshotOf(const json& cameras, const std::string& cameraId,
                                          int64_t unixSeconds) {
    json camera;
    // There is no early exit, so of several entries with the same id the last one is drawn.
    for (const json& entry : cameras) {
        if (textOf(entry, "id") == cameraId) camera = entry;
    }
    // Still null means no entry matched; the route turns the empty text into a 404.
    if (camera.is_null()) return {};
    // A calm scene whose light moves with the seconds, so a refreshed frame looks live.
    const int second = static_cast<int>(((unixSeconds % 60) + 60) % 60);
    // The second lies in 0 to 59 even for times before 1970: -5 gives -5 % 60 = -5, then 55. The
    // centre thus runs from 80 to 552, which with radius 26 stays inside the 640 wide picture, and
    // jumps back at each full minute.
    const int sunX = 80 + second * 8;
    // The name and the clock are the only texts taken from outside the template, so both go
    // through xmlText; a camera without a name shows its id.
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 640 360\" width=\"640\" "
           "height=\"360\">"
        << "<defs><linearGradient id=\"sky\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
        << "<stop offset=\"0\" stop-color=\"#4a6fa5\"/><stop offset=\"1\" "
           "stop-color=\"#a9c2e0\"/></linearGradient></defs>"
        << "<rect width=\"640\" height=\"360\" fill=\"url(#sky)\"/>"
        << "<circle cx=\"" << sunX << "\" cy=\"70\" r=\"26\" fill=\"#ffe7a3\" opacity=\"0.9\"/>"
        << "<path d=\"M0 250 Q160 200 320 240 T640 230 V360 H0 Z\" fill=\"#5d7f4e\"/>"
        << "<rect x=\"380\" y=\"150\" width=\"150\" height=\"110\" fill=\"#c9b79c\"/>"
        << "<path d=\"M370 155 L455 95 L540 155 Z\" fill=\"#8b5a44\"/>"
        << "<rect x=\"440\" y=\"200\" width=\"32\" height=\"60\" fill=\"#5b3b2b\"/>"
        << "<rect x=\"0\" y=\"0\" width=\"640\" height=\"30\" fill=\"#000\" opacity=\"0.45\"/>"
        << "<text x=\"12\" y=\"20\" fill=\"#fff\" font-family=\"monospace\" font-size=\"14\">"
        << xmlText(textOf(camera, "name", cameraId)) << "</text>"
        << "<text x=\"628\" y=\"20\" fill=\"#fff\" font-family=\"monospace\" font-size=\"14\" "
           "text-anchor=\"end\">"
        << xmlText(clockText(unixSeconds)) << "</text>"
        << "</svg>";
    return svg.str();
}

}  // namespace sim
