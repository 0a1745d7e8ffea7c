// The system half of the application delegate's platform: the data folder, preferences, login
// item, remembered download folders, the embedded server (the local gateway on a free port),
// the transfer module's teardown and the keep-awake assertion. The toolkit layer derives from it
// and adds windows, menu and keys.
#pragma once

#include "shell/ShellPlatform.h"

#include <memory>

class ZMLocalGateway;

class SystemShellPlatform : public ShellPlatform {
  public:
    SystemShellPlatform();
    ~SystemShellPlatform() override;

    std::string resolveDataFolder() override;
    void consoleLog(const std::string& line) override;
    void consoleWarning(const std::string& line) override;
    void registerDefaults() override;
    bool autoStartApp() override;
    void setLoginItemEnabled(bool enabled) override;
    std::vector<std::string> historyDownloadPaths() override;
    void accessDownloadFolders(const std::vector<std::string>& paths) override;
    void stopDownloadFolderAccess(const std::vector<std::string>& paths) override;
    std::string httpDocumentRoot() override;
    uint16_t findFreePort() override;
    bool startHttpServer(const std::string& documentRoot, uint16_t port,
                         std::string* error) override;
    uint16_t httpServerPort() const override;
    void tearDownTransferModule(std::function<void()> done) override;
    void releaseKeepAwake() override;

    // Stops the embedded server (tests and a clean exit of the process).
    void stopHttpServer();

  private:
    std::unique_ptr<ZMLocalGateway> httpServer_;
};
