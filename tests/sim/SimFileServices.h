// The cloud's and the device's file services for feedback, wallpapers, container logs and the
// application image, installed on a running simulator:
//  - cloud POST "/fixer/v1/user-feedback/upload": a multipart upload with one "file" part;
//    answers data {"ossPath": "feedback/<n>.<extension of the part's file name>"};
//  - cloud POST "/fixer/v1/user-feedback": the feedback record (JSON); answers code 0;
//  - cloud and device POST "/gateway/api/fixer/v1/setLogReport": answers error_code 0;
//  - device POST "/fixer/v1/tarnOS/uploadWallpaper": a multipart upload with a "kid" field and
//    one "file" part; answers data {"wallpaper_path": "/wallpaper/<file name>"} and, once told
//    where the device's files are (storeWallpapersUnder), keeps the picture there at that device
//    path;
//  - device POST "/olmcloud/v1/docker/exportContainerLog": {"kid", "container_id"}; answers the
//    container's log as a file (Content-Disposition names it "<container id>.log"), or 404 for
//    an unknown container.
// The cloud answers with "code"/"msg", the device with "error_code"/"error_msg".
//
// SimImageServer is an HTTPS server on 127.0.0.1 with the test's certificate that serves files
// (the application image) by path.
#pragma once

#include "sim/Simulator.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sim {

class SimFileServices {
  public:
    static constexpr const char* kFeedbackUploadPath = "/fixer/v1/user-feedback/upload";
    static constexpr const char* kFeedbackPath = "/fixer/v1/user-feedback";
    static constexpr const char* kLogReportPath = "/gateway/api/fixer/v1/setLogReport";
    static constexpr const char* kWallpaperPath = "/fixer/v1/tarnOS/uploadWallpaper";
    static constexpr const char* kContainerLogPath = "/olmcloud/v1/docker/exportContainerLog";
    static constexpr int64_t kNoUploadFile = 10020;  // "no file in upload"

    explicit SimFileServices(Simulator& sim);

    // Keeps each uploaded wallpaper at <root>/wallpaper/<file name> (the device path the reply
    // names, for a SimFileService serving `root`).
    void storeWallpapersUnder(const std::string& root);

    // The log a container answers. `pieces` > 1 sends it chunked, without a length.
    void setContainerLog(const std::string& containerId, std::string contents, int pieces = 1);

  private:
    struct State {
        std::mutex mutex;
        size_t uploads = 0;
        std::map<std::string, std::pair<std::string, int>> containerLogs;
        std::string wallpaperRoot;
    };
    std::shared_ptr<State> state_;
};

class SimImageServer : public SimServer {
  public:
    // Serves HTTPS with this certificate and key (PEM files) once started.
    SimImageServer(const std::string& certificatePemPath, const std::string& keyPemPath);

    // Serves `contents` at GET `path`; `pieces` > 1 sends it chunked, without a length.
    void serveFile(const std::string& path, std::string contents, int pieces = 1);
};

}  // namespace sim
