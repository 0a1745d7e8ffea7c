// What the transfer manager drives besides the middleware: the transfer engine's server and
// local-network probe, the tunnel engine, the device WebSockets, the viewer windows a network
// change closes, and the device's service ports. The program uses SystemTransmitModulePlatform;
// tests put a recording fake in its place.
#pragma once

#include "engine/transfer/OVPPCDataReader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TransmitModulePlatform {
  public:
    using LogBlock = std::function<void(const std::string& line)>;

    virtual ~TransmitModulePlatform() = default;

    // --- Transfer engine (any thread) -------------------------------------------------------
    // 0 when the middleware now serves on 127.0.0.1:`port`.
    virtual int ppcInitHttpServerWithPort(int port, const std::string& dbPath,
                                          const std::string& ppcLogPath,
                                          std::shared_ptr<OVPPCDataReader> dataReader,
                                          LogBlock logBlock) = 0;
    virtual void ppcDestoryHttpServer() = 0;
    virtual bool isLocalAreaWithDevice(const std::string& ip, uint16_t port) = 0;

    // --- Tunnel engine (any thread) ---------------------------------------------------------
    virtual void startNormalTunnelWithP2PUUID(const std::string& p2pUUID, bool useNewDomain,
                                              const std::string& p2pDomain,
                                              const std::string& replyDomain,
                                              bool supportNewUploadDownload) = 0;
    virtual void stopNormalTunnelNeedResetPort(bool needResetPort) = 0;
    virtual bool isOpenNormalTunnel() const = 0;
    virtual uint16_t deviceNgixPort() const = 0;
    virtual uint16_t deviceTransmitPort() const = 0;
    virtual uint16_t deviceInfoWsPort() const = 0;
    virtual uint16_t mappingNgixPort() const = 0;
    virtual uint16_t mappingTransmitPort() const = 0;

    // --- Main thread ------------------------------------------------------------------------
    // Asks the device for its service ports and keeps those it gave in the tunnel engine and the
    // current device record; `done` runs once on the main thread, whatever the answer.
    virtual void fetchDevicePorts(std::function<void()> done) = 0;
    virtual void connectNgWebsocket() = 0;
    virtual void connectDeviceInfoWebsocket() = 0;
    virtual void closeNgWebsocket() = 0;
    virtual void closeDeviceInfoWebsocket() = 0;
    // Closes the camera-monitor and the photo-preview windows.
    virtual void closeViewerWindows() = 0;
};
