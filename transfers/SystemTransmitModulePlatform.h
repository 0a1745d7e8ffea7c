// The transfer manager's platform in the running program: the process's transfer engine, its
// tunnel engine (made here on first use, logging to the tunnel log), the WebSocket manager, the
// desktop shell's windows and the device manager's ports request.
#pragma once

#include "transfers/TransmitModulePlatform.h"

class ZMTutkEngine;

class SystemTransmitModulePlatform final : public TransmitModulePlatform {
  public:
    int ppcInitHttpServerWithPort(int port, const std::string& dbPath,
                                  const std::string& ppcLogPath,
                                  std::shared_ptr<OVPPCDataReader> dataReader,
                                  LogBlock logBlock) override;
    void ppcDestoryHttpServer() override;
    bool isLocalAreaWithDevice(const std::string& ip, uint16_t port) override;

    void startNormalTunnelWithP2PUUID(const std::string& p2pUUID, bool useNewDomain,
                                      const std::string& p2pDomain, const std::string& replyDomain,
                                      bool supportNewUploadDownload) override;
    void stopNormalTunnelNeedResetPort(bool needResetPort) override;
    bool isOpenNormalTunnel() const override;
    uint16_t deviceNgixPort() const override;
    uint16_t deviceTransmitPort() const override;
    uint16_t deviceInfoWsPort() const override;
    uint16_t mappingNgixPort() const override;
    uint16_t mappingTransmitPort() const override;

    void fetchDevicePorts(std::function<void()> done) override;
    void connectNgWebsocket() override;
    void connectDeviceInfoWebsocket() override;
    void closeNgWebsocket() override;
    void closeDeviceInfoWebsocket() override;
    void closeViewerWindows() override;

    // The process's tunnel engine, made on first use with the tunnel log as its log.
    static std::shared_ptr<ZMTutkEngine> tutkEngine();
};
