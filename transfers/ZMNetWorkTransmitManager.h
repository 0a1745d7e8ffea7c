// The owner of the transfer module: it starts the transfer engine's middleware on the first free
// port from 9090 to 9101, answers the engine's questions through a data reader, keeps the link to
// the chosen device (local network or tunnel) with a link check every 3 s, initialises the
// middleware for that link, opens and closes the device WebSockets, reacts to network changes,
// queues transfers and polls their progress, and tears the module down.
//
// Start, teardown, network change and link-check passes run one at a time, in order, on the
// manager's own serial queue, which waits there for the middleware's replies. The poll, the
// delayed calls and the WebSocket calls run on the main thread.
#pragma once

#include "engine/transfer/OVPPCDataReader.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "services/TransferLinkServices.h"
#include "transfers/TransmitModulePlatform.h"
#include "transfers/ZMDataTranmitManager.h"
#include "transfers/ZMTransmitTaskModel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZMNetWorkTransmitManager final
    : public TransferLinkServices,
      public std::enable_shared_from_this<ZMNetWorkTransmitManager> {
  public:
    static constexpr int32_t kFirstPort = 9090;
    static constexpr int32_t kLastPort = 9101;
    static constexpr double kLinkCheckInterval = 3.0;
    static constexpr double kRunningPollInterval = 1.0;
    static constexpr double kIdlePollInterval = 6.0;

    // The process's manager on the system platform, made on first use.
    static std::shared_ptr<ZMNetWorkTransmitManager> shareNetWorkTransmitManager();
    // A manager on another platform (tests).
    static std::shared_ptr<ZMNetWorkTransmitManager> create(
        std::shared_ptr<TransmitModulePlatform> platform);

    ~ZMNetWorkTransmitManager() override;
    ZMNetWorkTransmitManager(const ZMNetWorkTransmitManager&) = delete;
    ZMNetWorkTransmitManager& operator=(const ZMNetWorkTransmitManager&) = delete;

    // --- The module -------------------------------------------------------------------------
    void startTransmitModuleWithComplateBlock(
        std::function<void(int32_t port)> completion) override;
    // Main thread only.
    void destoryTransmitModuleWithComplate(std::function<void()> done) override;
    void networkStateChanged() override;
    void checkTransmitPipe() override;

    // --- Tasks ------------------------------------------------------------------------------
    void insertTaskWithDiskFileModel(std::vector<TaskItem> items, uint64_t taskType,
                                     std::string desPath, int32_t desBuckedId,
                                     QueueCompletion completion) override;
    // One poll of the middleware's task list (main thread).
    void refreshUploadDownloadTaskSpeed();

    // --- State ------------------------------------------------------------------------------
    int32_t currentPort() const override { return currentPort_.load(); }
    bool transmitModuleIsStart() const override { return started_.load(); }
    bool hasRunningUploadDownloadTask() const override { return running_.load(); }
    // "init" has succeeded for the current link.
    bool hasStartUploadDownloadTasks() const { return initialised_.load(); }
    const std::string& dbPath() const { return dbPath_; }
    // The data reader given to the engine at the last start (none before).
    std::shared_ptr<OVPPCDataReader> dataReader() const;

    // The records queueing makes of `items` (device records for downloads, local paths for
    // uploads); a local path whose attributes cannot be read gives none.
    static std::vector<ZMTransmitTaskModel> taskModelsWithItems(const std::vector<TaskItem>& items,
                                                                uint64_t taskType,
                                                                const std::string& desPath,
                                                                int32_t desBuckedId);
    // Posts ZMUploadDownloadTaskSpeedChangedNotification for the records of a successful poll
    // (as the task-list client hands them over, which it takes from) and tells whether a task
    // runs. Main thread; what is left of the records is freed on a background thread.
    static bool postTaskSpeedNotice(ZMResponseInfo& info, std::vector<ZMTransmitTaskModel>& tasks);
    // The open-permission answer for `path`: granted only through the bookmark store.
    static bool openPermission(const std::string& path);

    // Link-check passes finished so far (counted on the main thread once the pass's WebSocket
    // calls have run), and whether a next pass or poll is scheduled.
    uint64_t linkCheckPasses() const { return passes_.load(); }
    bool linkCheckIsPending() const { return linkCheckSlot_.isPending(); }
    bool pollIsPending() const { return pollSlot_.isPending(); }

  private:
    explicit ZMNetWorkTransmitManager(std::shared_ptr<TransmitModulePlatform> platform);

    std::shared_ptr<OVPPCDataReader> makeDataReader();
    // Queue operations.
    void startOnQueue(std::function<void(int32_t)> completion);
    void passOnQueue();
    void networkChangeOnQueue();
    void teardownOnQueue(std::function<void()> done);
    // Sends "deinit" and waits for its reply (queue); the module is then not initialised.
    void deinitAndWait();
    // Sends "init" for `ip`:`port` and waits (queue).
    void initAndWait(const std::string& ip, uint16_t port);
    // Sends `opt` through `send` and waits on the queue for the reply delivered on main.
    ZMResponseInfo waitForReply(const std::function<void(ZMDataTranmitManager::Completion)>& send);
    // On the main thread: closes the sockets the device has.
    void closeDeviceSocketsOnMain();
    // Ends a pass: schedules the next one and counts this one.
    void scheduleNextPass();
    void schedulePoll(double seconds);
    void finishPoll(uint64_t generation, ZMResponseInfo& info,
                    std::vector<ZMTransmitTaskModel>& tasks);

    static json userDeviceBody();

    std::shared_ptr<TransmitModulePlatform> platform_;
    std::unique_ptr<dispatch::SerialQueue> operationQueue_;
    std::string dbPath_;

    std::atomic<bool> started_{false};
    std::atomic<int32_t> currentPort_{kFirstPort};
    std::atomic<bool> initialised_{false};
    std::atomic<bool> running_{false};
    // Moves at every start and teardown; a poll reply of an older generation is dropped.
    std::atomic<uint64_t> generation_{0};
    std::atomic<uint64_t> passes_{0};

    mutable std::mutex mutex_;
    std::shared_ptr<OVPPCDataReader> dataReader_;
    NotificationCenter::Token networkObserver_ = 0;

    dispatch::DelayedCallSlot linkCheckSlot_;
    dispatch::DelayedCallSlot pollSlot_;
    // Socket openings by link-check passes, and their number when a teardown closed the sockets
    // (main thread only).
    uint64_t socketConnects_ = 0;
    uint64_t socketConnectsAtClose_ = 0;
};
