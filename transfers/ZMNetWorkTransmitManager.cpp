// The transfer module's start, link check, network change and teardown, and the data reader.
// Queueing and the progress poll are in ZMNetWorkTransmitManagerTasks.cpp.
#include "transfers/ZMNetWorkTransmitManager.h"

#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMSDKTools.h"
#include "transfers/SystemTransmitModulePlatform.h"

#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

namespace {

// Drives the transfer module's life on one serial queue: a start probes ports until the engine's
// server comes up, link-check passes pick the device's direct address or the tunnel's local one
// and send "init" until it succeeds, and network change and teardown undo that. Queue work blocks
// on replies that arrive on the main thread, so main must never wait for this queue. Closures hold
// the manager weakly and do their work only if it still exists. A pass arms the next one, and the
// generation number lets late callbacks notice a teardown.
void logFailedReply(const ZMResponseInfo& info) {
    if (info.responseCode != 0) {
        ZMSDKTools::writeHttpResponseToDownloadDir(info.responseFullMsg.value_or(
            "middleware request failed with code " + std::to_string(info.responseCode)));
    }
}

// Entries found, recursively, under `folder` (0 when it cannot be read).
size_t countEntries(const std::string& folder) {
    // The error_code forms report failure instead of throwing: a missing folder gives the end
    // iterator and 0, and an error midway stops the walk with the count so far.
    std::error_code ec;
    size_t count = 0;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

}  // namespace

std::shared_ptr<ZMNetWorkTransmitManager> ZMNetWorkTransmitManager::shareNetWorkTransmitManager() {
    // Never destroyed: at exit its queue may still wait for a reply that only the (then
    // stopped) main loop would deliver.
    static const auto* manager = new std::shared_ptr<ZMNetWorkTransmitManager>(
        create(std::make_shared<SystemTransmitModulePlatform>()));
    return *manager;
}

// The constructor is private, so make_shared cannot reach it. The manager must be owned by a
// shared_ptr, because the asynchronous steps rely on weak_from_this().
std::shared_ptr<ZMNetWorkTransmitManager> ZMNetWorkTransmitManager::create(
    std::shared_ptr<TransmitModulePlatform> platform) {
    return std::shared_ptr<ZMNetWorkTransmitManager>(
        new ZMNetWorkTransmitManager(std::move(platform)));
}

ZMNetWorkTransmitManager::ZMNetWorkTransmitManager(std::shared_ptr<TransmitModulePlatform> platform)
    : platform_(std::move(platform)),
      operationQueue_(std::make_unique<dispatch::SerialQueue>("transmit-module")) {}

// The timers and the observer go first, so that they add no new work. weak.lock() already fails by
// now, so closures still on the queue skip their work; a waiting teardown still posts its
// completion.
ZMNetWorkTransmitManager::~ZMNetWorkTransmitManager() {
    linkCheckSlot_.cancel();
    pollSlot_.cancel();
    if (networkObserver_ != 0) NotificationCenter::defaultCenter().removeObserver(networkObserver_);
    // The queue finishes what it holds before it goes.
    operationQueue_.reset();
}

// The queue replaces the reader at a start while other threads may ask for it, hence the lock. The
// returned pointer keeps that reader alive even if a later start replaces it.
std::shared_ptr<OVPPCDataReader> ZMNetWorkTransmitManager::dataReader() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataReader_;
}

// Both keys are present even without an account or a device; the missing id is then an empty
// string.
ZMNetWorkTransmitManager::json ZMNetWorkTransmitManager::userDeviceBody() {
    auto& manager = ZMDeviceManager::shareDeviceManager();
    auto account = manager.cloudAccountModel();
    auto device = manager.currentConnectDevice();
    return json{{"user_id", account ? account->userId : std::string()},
                {"device_id", device ? device->device_id : std::string()}};
}

// --- Data reader ------------------------------------------------------------------------------

bool ZMNetWorkTransmitManager::openPermission(const std::string& path) {
    if (path.empty()) {
        ZMSDKTools::writeTransmitFileToDownloadDir("file permission asked for an empty path");
        return false;
    }
    if (ZMFunctionTools::accessFileWithFilePaths({path}, false)) {
        ZMSDKTools::writeTransmitFileToDownloadDir("file permission granted: " + path);
        return true;
    }
    // The stores are walked only after a refusal. The total goes to the log and has no effect on
    // the answer.
    size_t granted = countEntries(ZMFunctionTools::bookmarkStoreFolder(false)) +
                     countEntries(ZMFunctionTools::bookmarkStoreFolder(true));
    ZMSDKTools::writeTransmitFileToDownloadDir("file permission refused: " + path + "; " +
                                               std::to_string(granted) +
                                               " file permissions granted");
    return false;
}

// The blocks look up the link when the engine calls them, so a switch from local network to tunnel
// shows without a new reader. Address and port come from separate calls and must follow the same
// choice of link.
std::shared_ptr<OVPPCDataReader> ZMNetWorkTransmitManager::makeDataReader() {
    auto reader = std::make_shared<OVPPCDataReader>();
    // The engine keeps the reader; the reader only looks at the platform, so that the two never
    // keep each other alive.
    std::weak_ptr<TransmitModulePlatform> weakPlatform = platform_;
    reader->setDeviceIpBlock([weakPlatform] {
        auto platform = weakPlatform.lock();
        auto& manager = ZMDeviceManager::shareDeviceManager();
        // The local network wins over the tunnel. An empty string means that there is no link, or
        // no device.
        if (manager.isLocalAreaDevice()) {
            auto device = manager.currentConnectDevice();
            return device ? device->ip : std::string();
        }
        return platform && platform->isOpenNormalTunnel() ? std::string("127.0.0.1")
                                                          : std::string();
    });
    reader->setDevicePortBlock([weakPlatform]() -> uint16_t {
        auto platform = weakPlatform.lock();
        if (!platform) return 0;
        auto& manager = ZMDeviceManager::shareDeviceManager();
        const bool newUpload = manager.supportNewUploadDownload();
        if (manager.isLocalAreaDevice()) {
            return newUpload ? platform->deviceNgixPort() : platform->deviceTransmitPort();
        }
        if (platform->isOpenNormalTunnel()) {
            return newUpload ? platform->mappingNgixPort() : platform->mappingTransmitPort();
        }
        return 0;
    });
    reader->setDeviceTokenBlock([] { return ZMDeviceManager::shareDeviceManager().deviceToken(); });
    reader->setSupportNewUploadBlock(
        [] { return ZMDeviceManager::shareDeviceManager().supportNewUploadDownload(); });
    reader->setOpenPermission([](const std::string& path) { return openPermission(path); });
    // Pausing stops access to the file, while closing below removes its bookmark data. Both skip
    // an empty path and still answer true.
    reader->setPausePermission([](const std::string& path) {
        if (!path.empty()) ZMFunctionTools::stopFileAccessWithFilePaths({path}, false);
        return true;
    });
    reader->setClosePermission([](const std::string& path) {
        if (!path.empty()) ZMFunctionTools::removeBookmarkDataWithPaths({path}, false);
        return true;
    });
    return reader;
}

// --- Start ------------------------------------------------------------------------------------

void ZMNetWorkTransmitManager::startTransmitModuleWithComplateBlock(
    std::function<void(int32_t port)> completion) {
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    // If the manager is gone when the queue reaches this, the completion is not called.
    operationQueue_->async([weak, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock()) self->startOnQueue(std::move(completion));
    });
}

void ZMNetWorkTransmitManager::startOnQueue(std::function<void(int32_t)> completion) {
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    // A start on a running module keeps the server and its port. It just runs a link check and a
    // poll and reports the current port.
    if (started_.load()) {
        dispatch::main([weak, completion = std::move(completion)] {
            auto self = weak.lock();
            if (!self) return;
            self->checkTransmitPipe();
            self->refreshUploadDownloadTaskSpeed();
            if (completion) completion(self->currentPort());
        });
        return;
    }
    // Set at the first start and kept through teardowns, so later starts use the same folder.
    if (dbPath_.empty()) dbPath_ = ZMSDKTools::ourAppDataArea();
    auto reader = makeDataReader();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dataReader_ = reader;
    }
    auto logBlock = [](const std::string& line) {
        ZMSDKTools::writeTransmitFileToDownloadDir(line);
    };
    // Probing begins at the stored port, which is 9090 at first and again after a teardown. A
    // non-zero result moves on to the next port: if 9090 and 9091 fail and 9092 works, 9092 is
    // stored below. The range test comes before the increment, so 9101 is the last port tried.
    int32_t port = currentPort_.load();
    while (platform_->ppcInitHttpServerWithPort(port, dbPath_, ZMSDKTools::ppcLogPath(), reader,
                                                logBlock) != 0) {
        if (port >= kLastPort) {
            ZMSDKTools::writeTransmitFileToDownloadDir(
                "the transfer engine's server could not be started on any port from " +
                std::to_string(kFirstPort) + " to " + std::to_string(kLastPort));
            ZMSDKTools::consoleWarning("transfer middleware not started: no free port from " +
                                       std::to_string(kFirstPort) + " to " +
                                       std::to_string(kLastPort));
            break;
        }
        ++port;
    }
    // The port is stored before started_ is raised, because queueing and polling test started_
    // first and then read the port.
    currentPort_.store(port);
    generation_.fetch_add(1);
    started_.store(true);

    // Remembered so that the port callback can notice a teardown. If this start made the
    // generation 1, a teardown on main makes it 2, and the observer is then not registered.
    const uint64_t generation = generation_.load();
    // The rest is a chain on callbacks: device ports, then device info, then the first link check
    // and poll. The ports come first because the link check probes and addresses the device with
    // them.
    dispatch::main([weak, generation, completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->platform_->fetchDevicePorts([weak, generation,
                                           completion = std::move(completion)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            {
                // A teardown that overtook this start has already stopped observing.
                std::lock_guard<std::mutex> lock(self->mutex_);
                // The test for 0 keeps a single observer when the module is started more than
                // once.
                if (self->networkObserver_ == 0 && self->generation_.load() == generation) {
                    self->networkObserver_ = NotificationCenter::defaultCenter().addObserver(
                        OVNetworkChangedNotificationKey, [weak](const NotificationCenter::Object&) {
                            if (auto self = weak.lock()) self->networkStateChanged();
                        });
                }
            }
            ZMDataTranmitManager().useNetworkApiSetDeviceInfoWithPPCLibHttpPort(
                std::to_string(self->currentPort()), userDeviceBody(),
                [weak, completion = std::move(completion)](const ZMResponseInfo& info) {
                    // A failed reply is logged, and the start goes on: the link check, the poll
                    // and the completion follow either way.
                    logFailedReply(info);
                    auto self = weak.lock();
                    if (!self) return;
                    self->checkTransmitPipe();
                    self->refreshUploadDownloadTaskSpeed();
                    if (completion) completion(self->currentPort());
                });
        });
    });
}

// --- Link check -------------------------------------------------------------------------------

void ZMNetWorkTransmitManager::checkTransmitPipe() {
    // Saves queueing a pass for a stopped module. passOnQueue() tests again, since a teardown may
    // be ahead of it in the queue.
    if (!started_.load()) return;
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    operationQueue_->async([weak] {
        if (auto self = weak.lock()) self->passOnQueue();
    });
}

void ZMNetWorkTransmitManager::scheduleNextPass() {
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    // Posted after the pass's own socket block, so on the main thread the count moves once that
    // block has run.
    dispatch::main([weak] {
        if (auto self = weak.lock()) self->passes_.fetch_add(1);
    });
    if (!started_.load()) return;
    // The 3 s run from the end of this pass, not from its start, so a pass that waited long for a
    // reply does not pile up with the next one.
    linkCheckSlot_.schedule(kLinkCheckInterval, [weak] {
        if (auto self = weak.lock()) self->checkTransmitPipe();
    });
}

// Must run on the queue: on main it would block the very thread that delivers the reply. `send`
// has to call its completion exactly once, as a second set_value would throw, and a completion
// destroyed uncalled would make get() throw. The promise is shared because std::function needs a
// copyable closure and a promise can only be moved.
ZMResponseInfo ZMNetWorkTransmitManager::waitForReply(
    const std::function<void(ZMDataTranmitManager::Completion)>& send) {
    auto promise = std::make_shared<std::promise<ZMResponseInfo>>();
    auto future = promise->get_future();
    send([promise](const ZMResponseInfo& info) { promise->set_value(info); });
    return future.get();
}

void ZMNetWorkTransmitManager::deinitAndWait() {
    const std::string port = std::to_string(currentPort());
    // Capturing by reference is fine for the sending lambda, which waitForReply() runs before it
    // returns.
    ZMResponseInfo info = waitForReply([&](ZMDataTranmitManager::Completion done) {
        ZMDataTranmitManager().useNetworkApiInterruptUpDownloadTaskWithPPCLibHttpPort(
            port, json::object(), std::move(done));
    });
    logFailedReply(info);
    // Cleared even when the reply reports a failure, so the next pass with a link sends "init"
    // again.
    initialised_.store(false);
}

// Two ports are in play: `port` is the device's end of the link and goes into the body, while
// middlewarePort is the local server that receives the request.
void ZMNetWorkTransmitManager::initAndWait(const std::string& ip, uint16_t port) {
    auto& manager = ZMDeviceManager::shareDeviceManager();
    json body = userDeviceBody();
    body["platform"] = 2;
    body["ip"] = ip;
    body["port"] = port;
    body["kid"] = manager.deviceToken();
    body["strategy"] = 2;
    // Must agree with the caller's choice of port, which depends on the same capability: 1 goes
    // with the ngix port, 0 with the transmit port.
    body["protocol"] = manager.supportNewUploadDownload() ? 1 : 0;
    const std::string middlewarePort = std::to_string(currentPort());
    ZMResponseInfo info = waitForReply([&](ZMDataTranmitManager::Completion done) {
        ZMDataTranmitManager().useNetworkApiRecoverUpDownloadTaskWithPPCLibHttpPort(
            middlewarePort, body, std::move(done));
    });
    logFailedReply(info);
    // Only code 0 counts. After a failure the flag stays false, and the next pass, about 3 s
    // later, tries again.
    initialised_.store(info.responseCode == 0);
}

// Uses the same two conditions as the connecting code in passOnQueue(). A deviceInfoWsPort() of 0
// means that this socket is not used.
void ZMNetWorkTransmitManager::closeDeviceSocketsOnMain() {
    if (ZMDeviceManager::shareDeviceManager().supportNgWebsocket()) platform_->closeNgWebsocket();
    if (platform_->deviceInfoWsPort() != 0) platform_->closeDeviceInfoWebsocket();
}

void ZMNetWorkTransmitManager::passOnQueue() {
    // A teardown that ran earlier on the queue ends the chain here, since nothing below schedules
    // another pass.
    if (!started_.load()) return;
    auto& manager = ZMDeviceManager::shareDeviceManager();
    auto device = manager.currentConnectDevice();
    const std::string deviceIp = device ? device->ip : std::string();
    const std::string p2pUUID = device ? device->device_tutk_uuid : std::string();
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();

    const NetworkStatus status = manager.networkStatus();
    // Having no network does not settle it: the device is probed directly first. If it answers as
    // local, the pass goes on as usual; otherwise the tunnel, the middleware's link and the
    // sockets are closed.
    if (status == network_status::kUnknown || status == network_status::kNoNetwork) {
        const bool lan = platform_->isLocalAreaWithDevice(deviceIp, platform_->deviceNgixPort());
        manager.setIsLocalAreaDevice(lan);
        if (!lan) {
            platform_->stopNormalTunnelNeedResetPort(false);
            if (initialised_.load()) deinitAndWait();
            initialised_.store(false);
            dispatch::main([weak] {
                if (auto self = weak.lock()) self->closeDeviceSocketsOnMain();
            });
            // The chain goes on without a link, so a later pass can pick the device up again.
            scheduleNextPass();
            return;
        }
    }
    // Reached with neither kind of link in place. With a network present, an open tunnel is kept
    // without probing for a local path, until networkChangeOnQueue() drops both.
    if (!manager.isLocalAreaDevice() && !platform_->isOpenNormalTunnel()) {
        manager.setIsLocalAreaDevice(
            platform_->isLocalAreaWithDevice(deviceIp, platform_->deviceNgixPort()));
    }
    const bool newUpload = manager.supportNewUploadDownload();
    // Asked again on each pass off the local network, even if the tunnel is already open.
    if (!manager.isLocalAreaDevice()) {
        platform_->startNormalTunnelWithP2PUUID(p2pUUID, manager.supportNewTunnelDomain(), "", "",
                                                newUpload);
    }

    // Makes the same choice as the data reader's address and port blocks. Change them together, or
    // "init" and the engine's questions would name different ends of the link.
    std::string ip;
    uint16_t port = 0;
    if (manager.isLocalAreaDevice()) {
        ip = deviceIp;
        port = newUpload ? platform_->deviceNgixPort() : platform_->deviceTransmitPort();
    } else if (platform_->isOpenNormalTunnel()) {
        ip = "127.0.0.1";
        port = newUpload ? platform_->mappingNgixPort() : platform_->mappingTransmitPort();
    } else {
        // The tunnel is not open yet, so "init" and the sockets wait for a later pass.
        scheduleNextPass();
        return;
    }

    // "init" is skipped once it has succeeded, but the connect calls below are repeated by each
    // pass that gets this far.
    if (!initialised_.load()) initAndWait(ip, port);
    dispatch::main([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Counted so that a teardown can tell whether a pass opened sockets after it had closed
        // them.
        ++self->socketConnects_;
        if (ZMDeviceManager::shareDeviceManager().supportNgWebsocket()) {
            self->platform_->connectNgWebsocket();
        }
        if (self->platform_->deviceInfoWsPort() != 0) self->platform_->connectDeviceInfoWebsocket();
    });
    scheduleNextPass();
}

// --- Network change ---------------------------------------------------------------------------

void ZMNetWorkTransmitManager::networkStateChanged() {
    // Only queues the work, because the "deinit" wait would block the main thread.
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    operationQueue_->async([weak] {
        if (auto self = weak.lock()) self->networkChangeOnQueue();
    });
}

void ZMNetWorkTransmitManager::networkChangeOnQueue() {
    // "deinit" is sent before the tunnel is stopped below. started_ stays set, so the link check
    // goes on and builds the new link.
    if (initialised_.load()) deinitAndWait();
    initialised_.store(false);
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    dispatch::main([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->closeDeviceSocketsOnMain();
        self->platform_->closeViewerWindows();
    });
    platform_->stopNormalTunnelNeedResetPort(false);
    // Together with the stopped tunnel, this makes the next pass probe the device afresh.
    ZMDeviceManager::shareDeviceManager().setIsLocalAreaDevice(false);
}

// --- Teardown ---------------------------------------------------------------------------------

void ZMNetWorkTransmitManager::destoryTransmitModuleWithComplate(std::function<void()> done) {
    ZMFunctionTools::shareFunctionTools().setSpaceListArray(json::array());
    linkCheckSlot_.cancel();
    pollSlot_.cancel();
    // Poll replies still on their way belong to the module being torn down: they are dropped,
    // and nothing runs any more.
    generation_.fetch_add(1);
    // exchange() reads and clears in one step, so the keep-awake reason is released here only if
    // the last successful poll saw a running task.
    if (running_.exchange(false)) {
        ZMFunctionTools::destoryComputerKeepWakeAssertionID(KeepWakeReason::Transfers);
    }
    // The device's sockets close first, before the engine's server and the tunnel go.
    closeDeviceSocketsOnMain();
    // The mark for the later comparison: with 5 at this point and a pass under way that connects
    // once more, teardownOnQueue() sees 6 and closes the sockets again.
    socketConnectsAtClose_ = socketConnects_;
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    // Waits behind work already on the queue. Unlike a start, a teardown calls its completion even
    // when the manager is gone.
    operationQueue_->async([weak, done = std::move(done)]() mutable {
        if (auto self = weak.lock()) {
            self->teardownOnQueue(std::move(done));
        } else if (done) {
            dispatch::main(std::move(done));
        }
    });
}

void ZMNetWorkTransmitManager::teardownOnQueue(std::function<void()> done) {
    std::weak_ptr<ZMNetWorkTransmitManager> weak = weak_from_this();
    // A pass posts its connect block before this teardown can begin on the queue, so the block has
    // run on main by the time the counts are compared.
    dispatch::main([weak] {
        // A link-check pass that was under way may have opened them again meanwhile.
        auto self = weak.lock();
        if (self && self->socketConnects_ != self->socketConnectsAtClose_) {
            self->closeDeviceSocketsOnMain();
        }
    });
    // With nothing to stop, as in a second teardown, the completion is still called.
    if (!started_.load()) {
        if (done) dispatch::main(std::move(done));
        return;
    }
    ZMSDKTools::writeTutkInfoToDownloadDir("start ppcDestoryHttpServer");
    platform_->ppcDestoryHttpServer();
    ZMSDKTools::writeTutkInfoToDownloadDir("end ppcDestoryHttpServer");
    // The next start probes from 9090 again, whatever port was in use.
    currentPort_.store(kFirstPort);
    started_.store(false);
    initialised_.store(false);
    running_.store(false);
    // Moved a second time because a start may have been waiting ahead of this on the queue. From
    // 0, the teardown on main makes 1, that start makes 2 and remembers it, and 3 here makes its
    // port callback skip the observer.
    generation_.fetch_add(1);
    // Work that finished after the cancelling on main may have armed these timers again.
    linkCheckSlot_.cancel();
    pollSlot_.cancel();
    platform_->stopNormalTunnelNeedResetPort(true);
    ZMDeviceManager::shareDeviceManager().setIsLocalAreaDevice(false);
    dispatch::main([weak, done = std::move(done)] {
        if (auto self = weak.lock()) {
            NotificationCenter::Token token = 0;
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                // The swap leaves 0 behind, so the destructor does not remove the observer twice
                // and a later start can register a new one. The removal itself happens outside the
                // lock.
                std::swap(token, self->networkObserver_);
            }
            if (token != 0) NotificationCenter::defaultCenter().removeObserver(token);
        }
        // Comes last, when the server, the tunnel and the observer are gone.
        if (done) done();
    });
}
