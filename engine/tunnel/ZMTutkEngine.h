// The tunnel to the device when it is not on the local network, and the local ports that stand
// for the device's ports while the tunnel is up.
//
// Our tunnel is a relay: for each device port that is mapped, a listener on 127.0.0.1 carries
// every connection to that port on the device's remote host (the domain a tunnel start names, or
// the "tunnelRelayHost" setting). Its mode is therefore 2 (relay) while it is up and 0 otherwise;
// peer-to-peer traversal is not offered. One engine per process: the transfer manager makes it
// with singleTunnelWithLogBlock(), every other caller asks currentTunnelEngine() and treats its
// absence as no tunnel.
//
// Every operation may be called from any thread (the main thread and the transfer manager's
// queue). Socket work runs on the relay's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TcpRelay;

class ZMTutkEngine {
  public:
    using LogBlock = std::function<void(const std::string& text)>;
    using LogDirBlock = std::function<std::string()>;
    // Device port → local port on 127.0.0.1.
    using PortMap = std::map<uint32_t, uint16_t>;

    static constexpr int64_t kModeNone = 0;
    static constexpr int64_t kModeRelay = 2;

    // A free TCP port on 127.0.0.1 (bound, read back and released); 0 when none could be bound.
    static uint16_t findFreePort();

    // Makes the process's engine on first use and gives it `logBlock`, which receives every log
    // line of the engine (secrets already masked), on any thread, possibly while an engine call
    // is in progress. It may ask the engine questions: the engine never waits for its relay
    // thread while holding its lock.
    static std::shared_ptr<ZMTutkEngine> singleTunnelWithLogBlock(LogBlock logBlock);
    // The engine made above, or none.
    static std::shared_ptr<ZMTutkEngine> currentTunnelEngine();

    explicit ZMTutkEngine(LogBlock logBlock = nullptr);
    ~ZMTutkEngine();
    ZMTutkEngine(const ZMTutkEngine&) = delete;
    ZMTutkEngine& operator=(const ZMTutkEngine&) = delete;

    // Where the engine keeps its own log file ("tunnel.log"); asked each time a line is written.
    void setTunnelLogDirB(LogDirBlock logDirBlock);

    // Opens the tunnel to the device `p2pUUID`: maps the device's web-server and transfer ports
    // (when set) to local ports. The relay host is `replyDomain`, else `p2pDomain`, else the
    // "tunnelRelayHost" setting (empty texts count as absent); with none the tunnel stays closed.
    // Starting the tunnel that is already open does nothing; a start for another device closes
    // the open one first.
    void startNormalTunnelWithP2PUUID(const std::string& p2pUUID, bool useNewDomain,
                                      const std::string& p2pDomain, const std::string& replyDomain,
                                      bool supportNewUploadDownload);
    // Closes every mapped port and every live connection and empties the mapping table.
    // `needResetPort` also forgets the device-side ports (at teardown); without it they stay for
    // the next start.
    void stopNormalTunnelNeedResetPort(bool needResetPort);
    bool isOpenNormalTunnel() const;
    // 2 (relay) while the tunnel to that device is up, 0 otherwise.
    int64_t tunnelModelWithP2PUUID(const std::string& p2pUUID) const;

    // Device-side ports, 0 until set; the engine only stores them.
    uint16_t deviceNgixPort() const;
    void setDeviceNgixPort(uint16_t port);
    uint16_t deviceTransmitPort() const;
    void setDeviceTransmitPort(uint16_t port);
    uint16_t deviceInfoWsPort() const;
    void setDeviceInfoWsPort(uint16_t port);

    // Local ports of the device's web-server and transfer ports while the tunnel is up, else 0.
    uint16_t mappingNgixPort() const;
    uint16_t mappingTransmitPort() const;
    // Every mapping of the open tunnel (empty while closed).
    PortMap mappingPortsDic() const;
    // Maps one more device port through the open tunnel to `p2pUUID`. YES when a mapping exists
    // on return (already there or just made); NO when the tunnel is not open for that device,
    // the port is out of range or no listener could be made.
    [[nodiscard]] bool addMappingPortWithP2PUUID(const std::string& p2pUUID, int32_t devicePort);

  private:
    void log(const std::string& text) const;
    // Forgets the tunnel's state and hands over its relay, which the caller destroys after
    // releasing the lock (destroying it waits for the relay thread).
    std::shared_ptr<TcpRelay> takeTunnelLocked();

    mutable std::mutex logMutex_;
    LogBlock logBlock_;
    LogDirBlock logDirBlock_;

    mutable std::mutex mutex_;
    uint16_t deviceNgixPort_ = 0;
    uint16_t deviceTransmitPort_ = 0;
    uint16_t deviceInfoWsPort_ = 0;
    bool open_ = false;
    // Between a start's bookkeeping and its ports being mapped (done without the lock).
    bool opening_ = false;
    // Changes whenever a tunnel is started or closed, so work done without the lock can tell
    // that it was overtaken.
    uint64_t generation_ = 0;
    std::string p2pUUID_;
    std::shared_ptr<TcpRelay> relay_;
    PortMap mappings_;
};
