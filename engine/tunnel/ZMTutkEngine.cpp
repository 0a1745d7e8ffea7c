/*
 * Keeps the state of at most one tunnel at a time and builds a TcpRelay to carry its ports.
 * Starting works in two steps: the state is claimed under `mutex_`, the listeners are bound
 * without it, and the result is published under it again only if `generation_` has not moved.
 * Stopping, or starting for another device, takes the relay out of the state under the lock and
 * destroys it after release. The log callbacks have a separate mutex and are called with neither
 * held, so they may query the engine. The process-wide instance sits in a slot with a mutex of its
 * own.
 */
#include "engine/tunnel/ZMTutkEngine.h"

#include "engine/tunnel/TcpRelay.h"
#include "engine/tunnel/TunnelEngineResets.h"
#include "platform/BuildSettings.h"
#include "platform/GObjectRef.h"
#include "platform/LogMasking.h"
#include "platform/LogWriter.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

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

// The order of the candidates is their priority; the result is empty when all of them are.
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

// Binds to port 0 so that the system picks a port, then reads the number back. Nothing holds the
// port after the return, so a caller's later bind can still fail and must be checked.
uint16_t ZMTutkEngine::findFreePort() {
    auto socket = adoptRef(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    if (!socket) return 0;
    auto loopback = adoptRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = adoptRef(g_inet_socket_address_new(loopback.get(), 0));
    uint16_t port = 0;
    if (g_socket_bind(socket.get(), address.get(), FALSE, nullptr)) {
        auto bound = adoptRef(g_socket_get_local_address(socket.get(), nullptr));
        if (bound) port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    }
    g_socket_close(socket.get(), nullptr);
    return port;
}

std::shared_ptr<ZMTutkEngine> ZMTutkEngine::singleTunnelWithLogBlock(LogBlock logBlock) {
    std::lock_guard<std::mutex> lock(sharedEngineMutex());
    auto& engine = sharedEngineSlot();
    if (!engine) {
        engine = std::make_shared<ZMTutkEngine>(std::move(logBlock));
    } else {
        // The engine may be logging on another thread at this moment, so the swap needs its log
        // mutex as well. The new block replaces the old one even when it is empty.
        std::lock_guard<std::mutex> logLock(engine->logMutex_);
        engine->logBlock_ = std::move(logBlock);
    }
    return engine;
}

// The caller gets a shared reference, so the engine stays alive while in use even if the slot is
// emptied meanwhile.
std::shared_ptr<ZMTutkEngine> ZMTutkEngine::currentTunnelEngine() {
    std::lock_guard<std::mutex> lock(sharedEngineMutex());
    return sharedEngineSlot();
}

void forgetSharedTunnelEngineForTesting() {
    std::shared_ptr<ZMTutkEngine> forgotten;
    {
        std::lock_guard<std::mutex> lock(sharedEngineMutex());
        forgotten = std::exchange(sharedEngineSlot(), nullptr);
    }
    // Let go outside the lock: the engine's end stops its relay thread.
}

ZMTutkEngine::ZMTutkEngine(LogBlock logBlock) : logBlock_(std::move(logBlock)) {}

ZMTutkEngine::~ZMTutkEngine() {
    // Declared outside the locked block so that the relay is destroyed after the lock is released,
    // yet before the engine's members go. The relay's log lines call back into this engine and
    // still need its log mutex and blocks.
    std::shared_ptr<TcpRelay> relay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        relay = takeTunnelLocked();
    }
}

void ZMTutkEngine::setTunnelLogDirB(LogDirBlock logDirBlock) {
    std::lock_guard<std::mutex> lock(logMutex_);
    logDirBlock_ = std::move(logDirBlock);
}

// Masks the text once, before either destination sees it. Both callbacks are copied under the lock
// and called after it, so a callback that logs or replaces a block does not deadlock on
// `logMutex_`.
void ZMTutkEngine::log(const std::string& text) const {
    std::string masked = log_masking::maskSecrets(text);
    LogBlock block;
    LogDirBlock dirBlock;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        block = logBlock_;
        dirBlock = logDirBlock_;
    }
    if (dirBlock) appendEngineLogLine(dirBlock(), masked);
    if (block) block(masked);
}

void ZMTutkEngine::startNormalTunnelWithP2PUUID(const std::string& p2pUUID, bool useNewDomain,
                                                const std::string& p2pDomain,
                                                const std::string& replyDomain,
                                                bool supportNewUploadDownload) {
    // The relay thread is never waited for with the lock held: its log lines reach the log
    // block, which may well ask the engine how it is doing.
    std::shared_ptr<TcpRelay> previous;
    std::shared_ptr<TcpRelay> relay;
    std::vector<uint16_t> devicePorts;
    uint64_t generation = 0;
    std::vector<std::string> lines;  // logged once the lock is released
    std::string host =
        firstNonEmpty({&replyDomain, &p2pDomain, &BuildSettings::shared().tunnelRelayHost});
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A start for the same device returns here even while the first one is still mapping
        // ports, and any different domain it names is ignored.
        if ((open_ || opening_) && p2pUUID == p2pUUID_) return;
        if (open_ || opening_) {
            lines.push_back("closing the tunnel to " + p2pUUID_ + " for a tunnel to " + p2pUUID);
            // This also moves the generation on. If it was 4, it becomes 5 here and 6 in the claim
            // below, so work begun under 4 sees that it was overtaken.
            previous = takeTunnelLocked();
        }
        lines.push_back("start tunnel uuid:" + p2pUUID +
                        " newDomain:" + std::to_string(useNewDomain) +
                        " newUploadDownload:" + std::to_string(supportNewUploadDownload) +
                        " relay:" + (host.empty() ? std::string("none") : host));
        if (!host.empty()) {
            relay =
                std::make_shared<TcpRelay>(host, [this](const std::string& line) { log(line); });
            relay_ = relay;
            opening_ = true;
            p2pUUID_ = p2pUUID;
            generation = ++generation_;
            // Copies the ports to map while the lock is held, leaving out unset ones and
            // duplicates: 8080 and 8080 give one listener, 8080 and 0 also give one.
            for (uint16_t devicePort : {deviceNgixPort_, deviceTransmitPort_}) {
                if (devicePort != 0 && std::find(devicePorts.begin(), devicePorts.end(),
                                                 devicePort) == devicePorts.end()) {
                    devicePorts.push_back(devicePort);
                }
            }
        }
    }
    for (const auto& line : lines) log(line);
    // A start for another device has already closed the earlier tunnel by now, so without a host
    // the engine ends up closed; `previous` is let go on return.
    if (!relay) {
        log("no relay host for " + p2pUUID + "; tunnel not opened");
        return;
    }
    previous.reset();  // closes the earlier tunnel's relay, outside the lock

    // Results are collected here and published together later, so other threads never see a
    // half-mapped tunnel. With both device ports unset the loop does nothing and the tunnel still
    // opens, with an empty table.
    PortMap made;
    bool complete = true;
    for (uint16_t devicePort : devicePorts) {
        uint16_t local = relay->addForward(devicePort);
        if (local == 0) {
            log("tunnel to " + p2pUUID + " not opened: no local port for " +
                std::to_string(devicePort));
            complete = false;
            break;
        }
        made[devicePort] = local;
        log("mapped device port " + std::to_string(devicePort) +
            " to 127.0.0.1:" + std::to_string(local));
    }

    // Declared before the lock so that it is destroyed after the unlock on every return below. The
    // same holds for `relay`, which may be the last reference when a stop overtook this start.
    std::shared_ptr<TcpRelay> discarded;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A stop or another start while the ports were being mapped has the last word.
        if (generation != generation_) return;
        // One port that cannot be mapped fails the whole start. Listeners already made disappear
        // with the relay.
        if (!complete) {
            discarded = takeTunnelLocked();
            return;
        }
        for (const auto& [devicePort, local] : made) mappings_.emplace(devicePort, local);
        opening_ = false;
        open_ = true;
    }
    log("tunnel up uuid:" + p2pUUID + " mode:" + std::to_string(kModeRelay));
}

void ZMTutkEngine::stopNormalTunnelNeedResetPort(bool needResetPort) {
    std::shared_ptr<TcpRelay> relay;
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The line is built before takeTunnelLocked clears `p2pUUID_`, and stays empty when there
        // was nothing to stop.
        if (open_ || opening_ || relay_)
            line = "stop tunnel uuid:" + p2pUUID_ + " resetPort:" + std::to_string(needResetPort);
        relay = takeTunnelLocked();
        if (needResetPort) {
            deviceNgixPort_ = 0;
            deviceTransmitPort_ = 0;
            deviceInfoWsPort_ = 0;
        }
    }
    if (!line.empty()) log(line);
    // Destroying the relay closes its listeners and connections and ends its thread; the lock
    // is not held meanwhile.
    relay.reset();
}

// The caller must hold `mutex_`. The generation moves even when no tunnel exists, and the returned
// pointer may be null.
std::shared_ptr<TcpRelay> ZMTutkEngine::takeTunnelLocked() {
    mappings_.clear();
    open_ = false;
    opening_ = false;
    p2pUUID_.clear();
    ++generation_;
    return std::exchange(relay_, nullptr);
}

// False while a start is still mapping its ports.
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

// Starting a tunnel maps only the other two device ports; this one gets a local port only if
// addMappingPortWithP2PUUID is called for it.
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
    // Looks up the device port as it is set now, not as it was at the start. If 8080 was mapped
    // and the port is then set to 9090, the result is 0 until 9090 is mapped too. An unset port
    // finds nothing, because 0 is never a key.
    auto it = mappings_.find(deviceNgixPort_);
    return open_ && it != mappings_.end() ? it->second : 0;
}

uint16_t ZMTutkEngine::mappingTransmitPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = mappings_.find(deviceTransmitPort_);
    return open_ && it != mappings_.end() ? it->second : 0;
}

ZMTutkEngine::PortMap ZMTutkEngine::mappingPortsDic() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mappings_;
}

bool ZMTutkEngine::addMappingPortWithP2PUUID(const std::string& p2pUUID, int32_t devicePort) {
    // Checked before the narrowing cast, which would otherwise turn 65616 into port 80.
    if (devicePort <= 0 || devicePort > 65535) return false;
    auto port = static_cast<uint16_t>(devicePort);
    std::shared_ptr<TcpRelay> relay;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_ || p2pUUID != p2pUUID_) return false;
        // Asking again for a mapped port succeeds without making another listener.
        if (mappings_.count(port)) return true;
        // An open tunnel has a relay, so this is not null. The copy keeps it alive through the
        // unlocked call below even if the tunnel is stopped meanwhile.
        relay = relay_;
        generation = generation_;
    }
    // Binding the listener waits for the relay thread: outside the lock.
    uint16_t local = relay->addForward(port);
    if (local == 0) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The tunnel closed meanwhile: the listener went with its relay.
        if (generation != generation_) return false;
        // Two callers mapping the same port: the first mapping stays, the spare listener idles.
        mappings_.emplace(port, local);
    }
    log("mapped device port " + std::to_string(port) + " to 127.0.0.1:" + std::to_string(local));
    return true;
}
