// What the service object keeps for feedback media uploads and for its streamed downloads: the
// media table (main thread only) and the streamed-download table with its session (shared between
// the main thread and the session's thread, under one lock).
#pragma once

#include "platform/UniqueFd.h"
#include "services/ZMHttpRequest.h"
#include "transfers/ZMDownloadSession.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ZMTransfersState : public ZMDownloadSession::Delegate {
  public:
    using json = nlohmann::ordered_json;

    // One feedback media upload.
    struct MediaEntry {
        std::shared_ptr<ZMHttpTask> task;  // while it runs
        int64_t taskStatus = 0;            // 0 running, 1 finished, -1 failed
        int64_t progress = 0;              // whole percent
        std::string errMsg;
        std::string remoteFilePath;
        int64_t type = 0;  // 1 video, 0 picture
        double addTime = 0;
    };

    // One streamed download: a container-log export (type 0) or an application image (type 1).
    struct DownloadEntry {
        int64_t type = 0;
        std::string desPath;
        // Image only.
        std::string fileName;
        uint64_t fileSize = 0;
        int64_t status = 0;
        uint64_t totalSize = 0;
        uint64_t needTotalSize = 0;
        uint64_t receiveSize = 0;
        std::string errMsg;
        std::string cachePath;
        // Export only.
        uint64_t total = 0;
        uint64_t receive = 0;
        std::string filePath;
        // The open write handle, from the response until the end.
        UniqueFd handle;
        // Image entries made later win when several are kept.
        uint64_t order = 0;
    };

    static std::shared_ptr<ZMTransfersState> make();
    ~ZMTransfersState() override;

    // --- Feedback media (main thread only).
    std::optional<std::map<std::string, MediaEntry>> feedbackUploadImgsDic;

    // --- Streamed downloads.
    ZMDownloadSession& downloadSession() { return *downloadSession_; }
    std::mutex& downloadMutex() { return downloadMutex_; }
    // Under downloadMutex().
    std::map<uint64_t, DownloadEntry>& downloadTaskInfo() { return downloadTaskInfo_; }
    // The latest application-image entry, or nullptr; under downloadMutex().
    DownloadEntry* latestAppImageEntry();
    uint64_t nextOrder() { return ++order_; }

    // The session's callbacks.
    bool didReceiveResponse(uint64_t taskIdentifier,
                            const ZMDownloadSession::Response& response) override;
    bool didReceiveData(uint64_t taskIdentifier, const uint8_t* data, size_t size) override;
    void didCompleteWithError(uint64_t taskIdentifier,
                              const std::optional<std::string>& error) override;

  private:
    ZMTransfersState() = default;

    std::mutex downloadMutex_;
    std::map<uint64_t, DownloadEntry> downloadTaskInfo_;
    uint64_t order_ = 0;
    std::unique_ptr<ZMDownloadSession> downloadSession_;
};
