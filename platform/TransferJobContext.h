// What a download or an upload is given by the worker that runs it, and what it answers.
#pragma once

#include "platform/OVPPCDataReader.h"
#include "platform/TransferHttpClient.h"
#include "platform/TransferTask.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

typedef struct _GCancellable GCancellable;

struct TransferJobContext {
    TransferTask& task;  // the worker's copy; the job fills in sizes, progress and paths
    const OVPPCDataReader& reader;
    TransferHttpClient& http;
    GCancellable* cancellable;
    std::function<void(const std::string& line)> log;
    // Reports the task's progress (the worker writes it back now and then); false when the
    // task is gone.
    std::function<bool()> progress;
    // Like progress, and returns only once the task is on disk (for what a restart must find).
    std::function<bool()> commit;
    // Bytes an upload sends per request.
    uint64_t uploadChunkBytes = 64ull * 1024 * 1024;

    // "http://<ip>:<port>" of the device from the data reader; empty when it gives no address.
    std::string deviceBase() const {
        std::string ip = reader.deviceIp();
        uint16_t port = reader.devicePort();
        if (ip.empty() || port == 0) return std::string();
        return "http://" + ip + ":" + std::to_string(port);
    }
};

// How a job ended.
struct TransferOutcome {
    int status = TransferTask::kFinished;  // kFinished or kFailed (cancelled: see below)
    int errNo = TransferTask::kErrNone;
    bool cancelled = false;  // stopped from outside; the worker decides the status
    std::string reason;      // for the engine log

    static TransferOutcome failed(int errNo, std::string reason) {
        return {TransferTask::kFailed, errNo, false, std::move(reason)};
    }
    static TransferOutcome stopped() { return {TransferTask::kWaiting, 0, true, "stopped"}; }
};

// Measures throughput over about a second at a time.
class TransferSpeedMeter {
  public:
    // Counts `bytes`; true when a second has gone by since the last report (time to report).
    bool add(uint64_t bytes, uint32_t& speed) {
        bytes_ += bytes;
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - since_).count();
        if (seconds < 1.0) return false;
        speed = static_cast<uint32_t>(static_cast<double>(bytes_) / seconds);
        bytes_ = 0;
        since_ = now;
        return true;
    }

  private:
    uint64_t bytes_ = 0;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};
