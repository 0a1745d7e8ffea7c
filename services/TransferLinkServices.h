// What the rest of the program needs of the transfer manager: starting and tearing down the
// transfer module, telling it that the device's address or the network changed (it takes the link
// down and its next link check rebuilds it), queueing transfers and reading its state.
//
// The transfer manager implements this and installs it with
// ZMFunctionTools::setTransferLinkServices; until then (and in tests without one) the defaults
// below answer as a module that has not started.
#pragma once

#include "services/ZMFileInfo.h"
#include "services/ZMResultCodes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

class TransferLinkServices {
  public:
    using json = nlohmann::ordered_json;
    // One item to queue: a device file record (download) or a local path (upload).
    using TaskItem = std::variant<ZMFileInfo, std::string>;
    using QueueCompletion =
        std::function<void(int64_t code, const json& data, const std::string& message)>;

    // The code a queueing call gets while the module has not started.
    static constexpr int64_t kModuleNotStarted = result_code::kLocalServerOpening;

    virtual ~TransferLinkServices() = default;

    // Returns at once; the link is taken down on the manager's own queue.
    virtual void networkStateChanged() = 0;

    // Starts the module (once); `completion`, when given, receives the middleware's port on the
    // main thread.
    virtual void startTransmitModuleWithComplateBlock(
        std::function<void(int32_t port)> completion) {
        if (completion) completion(currentPort());
    }

    // Starts tearing the transfer module down; `done` runs once it has finished (at once when
    // there is nothing to tear down).
    virtual void destoryTransmitModuleWithComplate(std::function<void()> done) {
        if (done) done();
    }

    // Queues one pass of the link check when the module is started.
    virtual void checkTransmitPipe() {}

    // Queues transfers: `taskType` 0 downloads device files into the local folder `desPath`,
    // 1 uploads local paths into the device folder `desPath`. The completion runs once.
    virtual void insertTaskWithDiskFileModel(std::vector<TaskItem> items, uint64_t taskType,
                                             std::string desPath, int32_t desBuckedId,
                                             QueueCompletion completion) {
        (void)items, (void)taskType, (void)desPath, (void)desBuckedId;
        if (completion) completion(kModuleNotStarted, json::object(), std::string());
    }

    virtual int32_t currentPort() const { return 9090; }
    virtual bool transmitModuleIsStart() const { return false; }
    virtual bool hasRunningUploadDownloadTask() const { return false; }
};
