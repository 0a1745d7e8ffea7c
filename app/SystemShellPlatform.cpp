/*
 * Forwards the delegate's non-window requests to helpers shared by the whole process and keeps
 * just one thing of its own, the local gateway. The first startHttpServer makes that gateway,
 * httpServerPort asks it for its port, and stopHttpServer or the destructor stops it. Before the
 * first start there is no gateway, so the port reads as 0 and a stop does nothing.
 */
#include "app/SystemShellPlatform.h"

#include "engine/tunnel/ZMTutkEngine.h"
#include "platform/AppIdentity.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/ZMLocalGateway.h"

SystemShellPlatform::SystemShellPlatform() = default;

// OrvalleApplication::on_shutdown stops the server before it drops the platform, so on that path
// this is a second stop of the same gateway.
SystemShellPlatform::~SystemShellPlatform() {
    stopHttpServer();
}

std::string SystemShellPlatform::resolveDataFolder() {
    return ZMSDKTools::ourAppDataArea();
}

void SystemShellPlatform::consoleLog(const std::string& line) {
    ZMSDKTools::consoleLog(line);
}

void SystemShellPlatform::consoleWarning(const std::string& line) {
    ZMSDKTools::consoleWarning(line);
}

void SystemShellPlatform::registerDefaults() {
    UserDefaults::standardUserDefaults().registerDefaults(
        {{ZMFunctionTools::kAutoLaunchKey, false}});
}

bool SystemShellPlatform::autoStartApp() {
    return ZMFunctionTools::shareFunctionTools().autoStartApp();
}

void SystemShellPlatform::setLoginItemEnabled(bool enabled) {
    // Not checked: the stored flag records what the user asked for.
    (void)login_item::setEnabled(app_identity::kApplicationId, app_identity::kApplicationName,
                                 login_item::currentProgramPath(), enabled);
}

std::vector<std::string> SystemShellPlatform::historyDownloadPaths() {
    return ZMFunctionTools::historyDownloadPaths();
}

void SystemShellPlatform::accessDownloadFolders(const std::vector<std::string>& paths) {
    ZMFunctionTools::accessFileWithFilePaths(paths, true);
}

void SystemShellPlatform::stopDownloadFolderAccess(const std::vector<std::string>& paths) {
    ZMFunctionTools::stopFileAccessWithFilePaths(paths, true);
}

std::string SystemShellPlatform::httpDocumentRoot() {
    return ZMLocalGateway::bundledDocumentRoot();
}

uint16_t SystemShellPlatform::findFreePort() {
    return ZMTutkEngine::findFreePort();
}

bool SystemShellPlatform::startHttpServer(const std::string& documentRoot, uint16_t port,
                                          std::string* error) {
    // The gateway is kept after a stop, so documentRoot counts on the first call alone; a later
    // call starts the same object on the port it is given.
    if (!httpServer_) {
        httpServer_ =
            std::make_unique<ZMLocalGateway>(documentRoot, ZMLocalGatewayUpstream::standard());
    }
    return httpServer_->start(port, error);
}

uint16_t SystemShellPlatform::httpServerPort() const {
    return httpServer_ ? httpServer_->port() : 0;
}

void SystemShellPlatform::stopHttpServer() {
    if (httpServer_) httpServer_->stop();
}

// With no transfer service set there is nothing to wait for, so done runs before this returns;
// otherwise the service receives it.
void SystemShellPlatform::tearDownTransferModule(std::function<void()> done) {
    if (auto link = ZMFunctionTools::transferLinkServices()) {
        link->destoryTransmitModuleWithComplate(std::move(done));
    } else if (done) {
        done();
    }
}

void SystemShellPlatform::releaseKeepAwake() {
    ZMFunctionTools::destoryComputerKeepWakeAssertionID();
}
