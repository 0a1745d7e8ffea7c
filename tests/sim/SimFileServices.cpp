/*
 * Answers file uploads and downloads on the simulator's cloud and device servers. The constructor
 * registers the routes; both upload handlers split the body with partsOf, pick the picture with
 * filePart and build their reply from the part's file name. The handlers that need state hold a
 * shared_ptr to it, so it lives as long as they do, even after the SimFileServices object is gone.
 * One mutex guards the upload counter, the wallpaper root and the container logs, which the
 * setters may change between requests.
 */
#include "sim/SimFileServices.h"

#include "sim/SimAccountServices.h"

#include <glib.h>

namespace sim {

namespace {

constexpr const char* kBoundaryPrefix = "multipart/form-data; boundary=";

// The prefix must match exactly, and all that follows it is taken as the boundary:
// "multipart/form-data; boundary=abc" gives "abc". A missing or different Content-Type gives
// nullopt, which callers answer like an upload without a file.
std::optional<std::vector<SimMultipartPart>> partsOf(const SimRequest& request) {
    std::string type = request.header("Content-Type").value_or("");
    if (type.rfind(kBoundaryPrefix, 0) != 0) return std::nullopt;
    return parseMultipart(request.body, type.substr(std::string(kBoundaryPrefix).size()));
}

// The result points into `parts`, so the vector must outlive it. The first part named "file" wins.
const SimMultipartPart* filePart(const std::vector<SimMultipartPart>& parts) {
    for (const auto& part : parts) {
        if (part.name == "file") return &part;
    }
    return nullptr;
}

// Takes what follows the last dot: "a.tar.gz" gives "gz", while "photo" gives an empty string.
std::string extensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

SimFileServices::SimFileServices(Simulator& sim) : state_(std::make_shared<State>()) {
    auto state = state_;
    sim.cloud().route("POST", kFeedbackUploadPath, [state](const SimRequest& request) {
        auto parts = partsOf(request);
        const SimMultipartPart* file = parts ? filePart(*parts) : nullptr;
        if (!file) return resultReply(KeyConvention::Code, kNoUploadFile, "no file in upload");
        size_t n = 0;
        {
            // Counting and copying under one lock gives each upload its own number; the first
            // "shot.png" becomes "feedback/1.png".
            std::lock_guard<std::mutex> lock(state->mutex);
            n = ++state->uploads;
        }
        return resultReply(
            KeyConvention::Code, 0, "",
            {{"ossPath", "feedback/" + std::to_string(n) + "." + extensionOf(file->fileName)}});
    });
    sim.cloud().route("POST", kFeedbackPath, [](const SimRequest&) {
        return resultReply(KeyConvention::Code, 0, "", json::object());
    });
    // The casts give the braced list a single element type.
    for (SimServer* server :
         {static_cast<SimServer*>(&sim.cloud()), static_cast<SimServer*>(&sim.device())}) {
        server->route("POST", kLogReportPath, [](const SimRequest&) {
            return resultReply(KeyConvention::ErrorCode, 0, "", json::object());
        });
    }
    sim.device().route("POST", kWallpaperPath, [state](const SimRequest& request) {
        auto parts = partsOf(request);
        const SimMultipartPart* file = parts ? filePart(*parts) : nullptr;
        if (!file) return resultReply(KeyConvention::ErrorCode, kNoUploadFile, "no file in upload");
        const std::string name = file->fileName;
        // The name becomes the last component of a path, so one that holds a slash or stands for a
        // folder gets the same answer as a missing file.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
            return resultReply(KeyConvention::ErrorCode, kNoUploadFile, "no file in upload");
        }
        std::string root;
        {
            // The root is copied so that the disk work below runs without the mutex.
            std::lock_guard<std::mutex> lock(state->mutex);
            root = state->wallpaperRoot;
        }
        // With no root set the picture is dropped, yet the reply still reports success and a path.
        if (!root.empty()) {
            const std::string folder = root + "/wallpaper";
            const std::string path = folder + "/" + name;
            // An existing folder counts as success, and a picture of the same name is replaced.
            if (g_mkdir_with_parents(folder.c_str(), 0755) != 0 ||
                !g_file_set_contents(path.c_str(), file->data.data(),
                                     static_cast<gssize>(file->data.size()), nullptr)) {
                return resultReply(KeyConvention::ErrorCode, 500, "cannot keep the wallpaper");
            }
        }
        return resultReply(KeyConvention::ErrorCode, 0, "",
                           {{"wallpaper_path", "/wallpaper/" + name}});
    });
    sim.device().route("POST", kContainerLogPath, [state](const SimRequest& request) {
        json body = request.jsonBody();
        std::string id = body.is_object() ? body.value("container_id", "") : "";
        // Held until the reply is built, because `it` points into the map.
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->containerLogs.find(id);
        if (it == state->containerLogs.end()) {
            return resultReply(KeyConvention::ErrorCode, 404, "no such container",
                               json(json::value_t::discarded), 404);
        }
        SimReply reply = textReply(it->second.first, "text/plain");
        reply.headers.emplace_back("Content-Disposition",
                                   "attachment; filename=\"" + id + ".log\"");
        if (it->second.second > 1) reply.trickled(it->second.second, 0.01);
        return reply;
    });
}

void SimFileServices::storeWallpapersUnder(const std::string& root) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->wallpaperRoot = root;
}

void SimFileServices::setContainerLog(const std::string& containerId, std::string contents,
                                      int pieces) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A second call for the same container replaces both its log and its piece count.
    state_->containerLogs[containerId] = {std::move(contents), pieces};
}

SimImageServer::SimImageServer(const std::string& certificatePemPath, const std::string& keyPemPath)
    : SimServer("image") {
    useTls(certificatePemPath, keyPemPath);
}

void SimImageServer::serveFile(const std::string& path, std::string contents, int pieces) {
    SimReply reply = textReply(std::move(contents), "application/octet-stream");
    if (pieces > 1) reply.trickled(pieces, 0.01);
    script("GET", path, std::move(reply));
}

}  // namespace sim
