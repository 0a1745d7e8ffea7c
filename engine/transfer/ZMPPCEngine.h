// The transfer engine of the program: the transfer middleware served on the loopback interface
// (its task list kept in a database folder, the bytes moved by its own workers), a probe that
// tells whether the device answers on the local network, and the discovery of devices there.
#pragma once

#include "engine/transfer/LanDiscovery.h"
#include "engine/transfer/OVPPCDataReader.h"
#include "engine/transfer/TransferEngineCore.h"
#include "engine/transfer/TransferMiddlewareServer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ZMPPCEngine {
  public:
    using json = nlohmann::ordered_json;

    // The process's engine, made on first use.
    static std::shared_ptr<ZMPPCEngine> singlePPCEngine();

    ZMPPCEngine() = default;
    // Stops a server that still runs.
    ~ZMPPCEngine();
    ZMPPCEngine(const ZMPPCEngine&) = delete;
    ZMPPCEngine& operator=(const ZMPPCEngine&) = delete;

    // Devices on the local network: an array of objects with at least the texts "id" and "ip",
    // empty when none answered. The probe goes to the "lanProbeTargets" setting; the completion
    // runs once, on the main context. The returned handle lets a caller watch the answers come in.
    std::shared_ptr<const LanDiscovery::Run> ppcAcquireLocalAreaDevicesWithComplateB(
        std::function<void(const json& devices)> completion);

    // Starts the middleware server on 127.0.0.1:`port` with its task database in `dbPath` and
    // its own log files in `ppcLogPath`. 0 when it now serves there; any other value when it does
    // not (the port is taken, the folder cannot be used). `logBlock` receives one text line at a
    // time, already masked. Starting while a server runs stops that one first.
    int ppcInitHttpServerWithPort(int port, const std::string& dbPath,
                                  const std::string& ppcLogPath,
                                  std::shared_ptr<OVPPCDataReader> dataReader,
                                  std::function<void(const std::string& line)> logBlock);

    // Stops the middleware server; when it returns, the port is closed and no worker runs.
    void ppcDestoryHttpServer();

    // True when the device answers at `ip`:`port` on the local network (a short connect probe).
    bool isLocalAreaWithDevice(const std::string& ip, uint16_t port);

    // The header every middleware request must carry, and this run's value for it. The
    // middleware refuses a request without it.
    static constexpr const char* kRequestSecretHeader = "X-Orvalle-Middleware-Secret";
    std::string requestSecret() const;

    // The engine's own log file in its log folder.
    static constexpr const char* kLogFileName = "PPCEngine.txt";

    // Whether `normalised` (an absolute path with its symbolic links resolved) is where a
    // download task of the running engine writes: its file, or its folder and what lies in it.
    // False while no server runs.
    bool holdsDownloadAt(const std::string& normalised);

    // The engine core while the server runs (tests and benchmarks look at its task list); null
    // otherwise.
    TransferEngineCore* coreForTesting();

  private:
    std::mutex mutex_;
    std::unique_ptr<TransferEngineCore> core_;
    std::unique_ptr<TransferMiddlewareServer> server_;
};
