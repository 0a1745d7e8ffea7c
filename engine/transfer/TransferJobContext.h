// What a download or an upload is given by the worker that runs it, and what it answers.
#pragma once

#include "engine/transfer/OVPPCDataReader.h"
#include "engine/transfer/TransferHttpClient.h"
#include "engine/transfer/TransferTask.h"

#include <algorithm>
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

// Measures throughput over about a second at a time. The first bytes are reported at once, so
// that a transfer shows its progress and speed from the start, also when it then stalls.
class TransferSpeedMeter {
  public:
    // Counts `bytes`; true when it is time to report: on the first bytes, then when a second
    // has gone by since the last report.
    bool add(uint64_t bytes, uint32_t& speed) {
        bytes_ += bytes;
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - since_).count();
        if (reported_ && seconds < 1.0) return false;
        if (bytes_ == 0) return false;
        // At least a millisecond: bytes that arrive all at once make no endless speed.
        speed = static_cast<uint32_t>(
            std::min(static_cast<double>(bytes_) / std::max(seconds, 1e-3), 4e9));
        bytes_ = 0;
        since_ = now;
        reported_ = true;
        return true;
    }

    // Nothing came for a while: true when there is something new to report (bytes not yet
    // reported, or that the speed has dropped to 0).
    bool quiet(uint32_t& speed) {
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - since_).count();
        if (bytes_ == 0 && speed == 0) return false;
        speed = static_cast<uint32_t>(
            std::min(static_cast<double>(bytes_) / std::max(seconds, 1e-3), 4e9));
        bytes_ = 0;
        since_ = now;
        reported_ = true;
        return true;
    }

  private:
    uint64_t bytes_ = 0;
    bool reported_ = false;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};
