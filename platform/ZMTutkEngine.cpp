/*
 * Keeps one tunnel at a time to a device, made of local TCP ports that a relay forwards to device
 * ports. The device ports are set first; starting the tunnel picks a relay host and maps them, and
 * more ports can be added while it is open. mutex_ guards the tunnel state and the ports, while
 * logMutex_ guards just the two log callbacks, so log() can run while mutex_ is held.
 */
#include "platform/ZMTutkEngine.h"

#include "platform/BuildSettings.h"
#include "platform/GObjectRef.h"
#include "platform/LogMasking.h"
#include "platform/LogWriter.h"
#include "platform/TcpRelay.h"

#include <gio/gio.h>

#include <cmath>
#include <ctime>
#include <utility>

namespace {

constexpr const char* kEngineLogName = "tunnel.log";

std::mutex& sharedEngineMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ZMTutkEngine>& sharedEngineSlot() {
    static std::shared_ptr<ZMTutkEngine> engine;
    return engine;
}

// Order is priority: the first text that is not empty wins, and the result is empty when none
// qualifies.
std::string firstNonEmpty(std::initializer_list<const std::string*> candidates) {
    for (const std::string* text : candidates) {
        if (!text->empty()) return *text;
    }
    return {};
}

// Appends one line to the engine's own log file, through the log writer (which starts the file
// afresh before it would grow past the cap).
void appendEngineLogLine(const std::string& folder, const std::string& line) {
    if (folder.empty()) return;
    LogWriter::shared().append(folder + "/" + kEngineLogName, line,
                               {.lineFeed = true, .freeSpaceRule = false}, true);
}

}  // namespace

// Binds a loopback socket to port 0, so the system picks the port, and reads the choice back. The
// socket is closed before returning, so the port is not reserved and should be used soon. Returns
// 0 on failure.
uint16_t ZMTutkEngine::findFreePort() {
    GError* error = nullptr;
    auto socket = adoptRef(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    if (!socket) {
        g_clear_error(&error);
        return 0;
    }
    auto loopback = adoptRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = adoptRef(g_inet_socket_address_new(loopback.get(), 0));
    uint16_t port = 0;
    if (g_socket_bind(socket.get(), address.get(), FALSE, &error)) {
        auto bound = adoptRef(g_socket_get_local_address(socket.get(), &error));
        if (bound) port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    }
    g_clear_error(&error);
    g_socket_close(socket.get(), nullptr);
    return port;
}

// The first call makes the shared engine. Later calls just swap the log callback and leave a
// running tunnel and its ports alone.
std::shared_ptr<ZMTutkEngine> ZMTutkEngine::singleTunnelWithLogBlock(LogBlock logBlock) {
    std::lock_guard<std::mutex> lock(sharedEngineMutex());
    auto& engine = sharedEngineSlot();
    if (!engine) {
        engine = std::make_shared<ZMTutkEngine>(std::move(logBlock));
    } else {
        std::lock_guard<std::mutex> logLock(engine->logMutex_);
        engine->logBlock_ = std::move(logBlock);
    }
    return engine;
}

// Null until singleTunnelWithLogBlock has made the engine.
std::shared_ptr<ZMTutkEngine> ZMTutkEngine::currentTunnelEngine() {
    std::lock_guard<std::mutex> lock(sharedEngineMutex());
    return sharedEngineSlot();
}

ZMTutkEngine::ZMTutkEngine(LogBlock logBlock) : logBlock_(std::move(logBlock)) {}

ZMTutkEngine::~ZMTutkEngine() {
    std::lock_guard<std::mutex> lock(mutex_);
    closeTunnelLocked();
}

void ZMTutkEngine::setTunnelLogDirB(LogDirBlock logDirBlock) {
    std::lock_guard<std::mutex> lock(logMutex_);
    logDirBlock_ = std::move(logDirBlock);
}

// Masks the text before either destination gets it. The callbacks are copied under logMutex_ and
// run after its release, so they may replace each other. Callers here often hold mutex_, though,
// so a callback must not call engine methods that lock it.
void ZMTutkEngine::log(const std::string& text) const {
    std::string masked = log_masking::maskSecrets(text);
    LogBlock block;
    LogDirBlock dirBlock;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        block = logBlock_;
        dirBlock = logDirBlock_;
    }
    // The folder is asked for on each line, so it may change between lines; an empty one skips the
    // file.
    if (dirBlock) appendEngineLogLine(dirBlock(), masked);
    if (block) block(masked);
}

void ZMTutkEngine::startNormalTunnelWithP2PUUID(const std::string& p2pUUID, bool useNewDomain,
                                                const std::string& p2pDomain,
                                                const std::string& replyDomain,
                                                bool supportNewUploadDownload) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated start for the same device keeps the running tunnel, even if the device ports have
    // changed since; stop it first to map the new ones.
    if (open_ && p2pUUID == p2pUUID_) return;
    if (open_) {
        log("closing the tunnel to " + p2pUUID_ + " for a tunnel to " + p2pUUID);
        closeTunnelLocked();
    }
    std::string host =
        firstNonEmpty({&replyDomain, &p2pDomain, &BuildSettings::shared().tunnelRelayHost});
    log("start tunnel uuid:" + p2pUUID + " newDomain:" + std::to_string(useNewDomain) +
        " newUploadDownload:" + std::to_string(supportNewUploadDownload) +
        " relay:" + (host.empty() ? std::string("none") : host));
    if (host.empty()) {
        log("no relay host for " + p2pUUID + "; tunnel not opened");
        return;
    }

    relay_ = std::make_unique<TcpRelay>(host, [this](const std::string& line) { log(line); });
    // Port 0 means not set. If both ports are 80, the second pass finds the mapping and one
    // forward serves both.
    for (uint16_t devicePort : {deviceNgixPort_, deviceTransmitPort_}) {
        if (devicePort == 0 || mappings_.count(devicePort)) continue;
        uint16_t local = relay_->addForward(devicePort);
        // One failed forward gives up the whole tunnel, including a forward already made, so a
        // start never leaves it half mapped.
        if (local == 0) {
            log("tunnel to " + p2pUUID + " not opened: no local port for " +
                std::to_string(devicePort));
            closeTunnelLocked();
            return;
        }
        mappings_[devicePort] = local;
        log("mapped device port " + std::to_string(devicePort) +
            " to 127.0.0.1:" + std::to_string(local));
    }
    // Set only after the forwards exist, so an open tunnel has a relay, which
    // addMappingPortWithP2PUUID relies on.
    open_ = true;
    p2pUUID_ = p2pUUID;
    log("tunnel up uuid:" + p2pUUID + " mode:" + std::to_string(kModeRelay));
}

// With needResetPort the device ports are forgotten too, and the next start maps nothing until
// they are set again. Without it, the same ports are mapped anew.
void ZMTutkEngine::stopNormalTunnelNeedResetPort(bool needResetPort) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before closing, which clears p2pUUID_.
    if (open_ || relay_)
        log("stop tunnel uuid:" + p2pUUID_ + " resetPort:" + std::to_string(needResetPort));
    closeTunnelLocked();
    if (needResetPort) {
        deviceNgixPort_ = 0;
        deviceTransmitPort_ = 0;
        deviceInfoWsPort_ = 0;
    }
}

// The caller holds mutex_, which is not recursive, so this must not lock it. Harmless when nothing
// is open.
void ZMTutkEngine::closeTunnelLocked() {
    // Destroying the relay closes its listeners and connections and ends its thread.
    relay_.reset();
    mappings_.clear();
    open_ = false;
    p2pUUID_.clear();
}

bool ZMTutkEngine::isOpenNormalTunnel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

int64_t ZMTutkEngine::tunnelModelWithP2PUUID(const std::string& p2pUUID) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_ && p2pUUID == p2pUUID_ ? kModeRelay : kModeNone;
}

uint16_t ZMTutkEngine::deviceNgixPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceNgixPort_;
}

// Changes no existing mapping. If 80 is mapped and the port becomes 81, mappingNgixPort() gives 0
// until 81 is mapped as well.
void ZMTutkEngine::setDeviceNgixPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceNgixPort_ = port;
}

uint16_t ZMTutkEngine::deviceTransmitPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceTransmitPort_;
}

void ZMTutkEngine::setDeviceTransmitPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceTransmitPort_ = port;
}

uint16_t ZMTutkEngine::deviceInfoWsPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceInfoWsPort_;
}

void ZMTutkEngine::setDeviceInfoWsPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceInfoWsPort_ = port;
}

uint16_t ZMTutkEngine::mappingNgixPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = mappings_.find(deviceNgixPort_);
    return open_ && it != mappings_.end() ? it->second : 0;
}

uint16_t ZMTutkEngine::mappingTransmitPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = mappings_.find(deviceTransmitPort_);
    return open_ && it != mappings_.end() ? it->second : 0;
}

// Returns a copy, so later changes to the mappings do not show in it.
ZMTutkEngine::PortMap ZMTutkEngine::mappingPortsDic() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mappings_;
}

bool ZMTutkEngine::addMappingPortWithP2PUUID(const std::string& p2pUUID, int32_t devicePort) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The range is checked before the cast to 16 bits, which would turn 65616 into 80.
    if (!open_ || p2pUUID != p2pUUID_ || devicePort <= 0 || devicePort > 65535) return false;
    auto port = static_cast<uint16_t>(devicePort);
    if (mappings_.count(port)) return true;
    uint16_t local = relay_->addForward(port);
    // Unlike at the start, a failure here leaves the tunnel and its other mappings up.
    if (local == 0) return false;
    mappings_[port] = local;
    log("mapped device port " + std::to_string(port) + " to 127.0.0.1:" + std::to_string(local));
    return true;
}
