// The transfer manager's platform with the process's real transfer engine (served on a loopback
// port, as the program does) and the device found on the local network at the simulator: every
// device port is the simulator's. No tunnel, no WebSockets, no viewer windows.
#pragma once

#include "engine/transfer/ZMPPCEngine.h"
#include "platform/Dispatch.h"
#include "transfers/TransmitModulePlatform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace transfers_test {

class EnginePlatform final : public TransmitModulePlatform {
  public:
    explicit EnginePlatform(uint16_t devicePort) : devicePort_(devicePort) {}
    int ppcInitHttpServerWithPort(int port, const std::string& dbPath,
                                  const std::string& ppcLogPath,
                                  std::shared_ptr<OVPPCDataReader> dataReader,
                                  LogBlock logBlock) override {
        return ZMPPCEngine::singlePPCEngine()->ppcInitHttpServerWithPort(
            port, dbPath, ppcLogPath, std::move(dataReader), std::move(logBlock));
    }
    void ppcDestoryHttpServer() override { ZMPPCEngine::singlePPCEngine()->ppcDestoryHttpServer(); }
    bool isLocalAreaWithDevice(const std::string&, uint16_t) override { return true; }
    void startNormalTunnelWithP2PUUID(const std::string&, bool, const std::string&,
                                      const std::string&, bool) override {}
    void stopNormalTunnelNeedResetPort(bool) override {}
    bool isOpenNormalTunnel() const override { return false; }
    uint16_t deviceNgixPort() const override { return devicePort_; }
    uint16_t deviceTransmitPort() const override { return devicePort_; }
    uint16_t deviceInfoWsPort() const override { return 0; }
    uint16_t mappingNgixPort() const override { return 0; }
    uint16_t mappingTransmitPort() const override { return 0; }
    void fetchDevicePorts(std::function<void()> done) override { dispatch::main(std::move(done)); }
    void connectNgWebsocket() override {}
    void connectDeviceInfoWebsocket() override {}
    void closeNgWebsocket() override {}
    void closeDeviceInfoWebsocket() override {}
    void closeViewerWindows() override {}

  private:
    uint16_t devicePort_;
};

}  // namespace transfers_test
