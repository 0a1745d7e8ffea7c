/*
 * Connects the transfer module to the process-wide engines and managers that do the work. HTTP
 * server calls and the local-network check go to ZMPPCEngine, tunnel control and port queries to
 * ZMTutkEngine, sockets to OVWebSocketManage and viewer windows to the shell. Tunnel calls go
 * through tutkEngine(), which sets the engine up on first use, so no separate start step is needed
 * here. fetchDevicePorts joins two of them: the device manager fetches the ports and stores them
 * with the tunnel engine's help.
 */
#include "transfers/SystemTransmitModulePlatform.h"

#include "engine/transfer/ZMPPCEngine.h"
#include "engine/tunnel/ZMTutkEngine.h"
#include "services/OVWebSocketManage.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"

#include <mutex>
#include <utility>

// Creates the tunnel engine with its log block and log folder on the first call, and returns the
// current engine on each one. Threads that arrive during the setup wait in call_once until it is
// finished, so none gets an engine without its log folder set. Nothing inside the setup may call
// tutkEngine() itself: entering the same once flag again would deadlock.
std::shared_ptr<ZMTutkEngine> SystemTransmitModulePlatform::tutkEngine() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto engine = ZMTutkEngine::singleTunnelWithLogBlock([](const std::string& line) {
            ZMSDKTools::writeTutkInfoToDownloadDir(line);
            ZMSDKTools::consoleLog("tutk:__" + line);
        });
        engine->setTunnelLogDirB([] { return ZMSDKTools::tutkLogPath(); });
    });
    // Asked for anew each time rather than kept in a static, so callers get whatever engine is
    // current.
    return ZMTutkEngine::currentTunnelEngine();
}

int SystemTransmitModulePlatform::ppcInitHttpServerWithPort(
    int port, const std::string& dbPath, const std::string& ppcLogPath,
    std::shared_ptr<OVPPCDataReader> dataReader, LogBlock logBlock) {
    return ZMPPCEngine::singlePPCEngine()->ppcInitHttpServerWithPort(
        port, dbPath, ppcLogPath, std::move(dataReader), std::move(logBlock));
}

void SystemTransmitModulePlatform::ppcDestoryHttpServer() {
    ZMPPCEngine::singlePPCEngine()->ppcDestoryHttpServer();
}

bool SystemTransmitModulePlatform::isLocalAreaWithDevice(const std::string& ip, uint16_t port) {
    return ZMPPCEngine::singlePPCEngine()->isLocalAreaWithDevice(ip, port);
}

void SystemTransmitModulePlatform::startNormalTunnelWithP2PUUID(const std::string& p2pUUID,
                                                                bool useNewDomain,
                                                                const std::string& p2pDomain,
                                                                const std::string& replyDomain,
                                                                bool supportNewUploadDownload) {
    tutkEngine()->startNormalTunnelWithP2PUUID(p2pUUID, useNewDomain, p2pDomain, replyDomain,
                                               supportNewUploadDownload);
}

void SystemTransmitModulePlatform::stopNormalTunnelNeedResetPort(bool needResetPort) {
    tutkEngine()->stopNormalTunnelNeedResetPort(needResetPort);
}

// Even this const query creates the engine when it is the first tunnel call made.
bool SystemTransmitModulePlatform::isOpenNormalTunnel() const {
    return tutkEngine()->isOpenNormalTunnel();
}

uint16_t SystemTransmitModulePlatform::deviceNgixPort() const {
    return tutkEngine()->deviceNgixPort();
}

uint16_t SystemTransmitModulePlatform::deviceTransmitPort() const {
    return tutkEngine()->deviceTransmitPort();
}

uint16_t SystemTransmitModulePlatform::deviceInfoWsPort() const {
    return tutkEngine()->deviceInfoWsPort();
}

uint16_t SystemTransmitModulePlatform::mappingNgixPort() const {
    return tutkEngine()->mappingNgixPort();
}

uint16_t SystemTransmitModulePlatform::mappingTransmitPort() const {
    return tutkEngine()->mappingTransmitPort();
}

void SystemTransmitModulePlatform::fetchDevicePorts(std::function<void()> done) {
    ZMDeviceManager::shareDeviceManager().getDevicePortsInfoComplation(
        [done = std::move(done)](const ZMResponseInfo& info) {
            // Ports are stored only when the code is 0 and the reply carries JSON; otherwise
            // whatever was stored before is left alone.
            if (info.responseCode == 0) {
                if (const auto* data = info.jsonData()) {
                    // The engine goes in as a raw pointer; the temporary shared pointer keeps it
                    // alive only until this call returns.
                    ZMDeviceManager::shareDeviceManager().storeDevicePortsInfo(*data,
                                                                               tutkEngine().get());
                }
            }
            // Runs after a failed fetch too, so the caller is not left waiting, but `done` is not
            // told about the failure. On success the storing call comes first, so `done` may read
            // the ports afterwards.
            if (done) done();
        });
}

void SystemTransmitModulePlatform::connectNgWebsocket() {
    OVWebSocketManage::shareManager().connectNgWebsocket();
}

void SystemTransmitModulePlatform::connectDeviceInfoWebsocket() {
    OVWebSocketManage::shareManager().connectDeviceInfoWebsocket();
}

void SystemTransmitModulePlatform::closeNgWebsocket() {
    OVWebSocketManage::shareManager().closeNgWebsocket();
}

void SystemTransmitModulePlatform::closeDeviceInfoWebsocket() {
    OVWebSocketManage::shareManager().closeDeviceInfoWebsocket();
}

void SystemTransmitModulePlatform::closeViewerWindows() {
    // Without a shell there are no windows to close, and the call does nothing.
    if (auto shell = ZMFunctionTools::shellServices()) {
        shell->cameraHasDelelted(std::nullopt);
        shell->closePhotoBrowserWindow();
    }
}
