// The login page's interface object ("Native" of the login window's page): the device login
// (command 0) that records the chosen device and switches to the desktop window, and the page's
// other commands, every reply in the login shape {"code", "error_code", "errMsg", "error_msg",
// "data"} (command 104 answers with its progress data itself). Main thread only.
#pragma once

#include "web_desktop/PageInterfaceObject.h"

#include <functional>

class LoginJsInterface : public PageInterfaceObject {
  public:
    // Sends the plain success of the command that asked for a reload.
    using ReloadContinuation = std::function<void()>;
    using ReloadPageBlock = std::function<void(ReloadContinuation)>;
    using DiskStateCompletion = std::function<void(int64_t code, const json& data)>;

    static PageInterfaceTraits loginTraits();

    LoginJsInterface();

    void sendRequest(const std::optional<std::string>& requestText, CallBack callBack) override;

    // Builds the login reply ({} and "" for missing data and text), escapes it and answers.
    void responseMsgWithCmd(int64_t cmd, int64_t code, const json& data, const std::string& errMsg,
                            const CallBack& callBack);

    // Whether the device's default disk is set, asked through the cloud's gateway proxy.
    void getNasDefaultDiskSetStateWithDeviceId(const std::string& deviceId,
                                               const std::string& accessToken,
                                               DiskStateCompletion complateB);

    const ReloadPageBlock& reloadPageBlock() const { return reloadPageBlock_; }
    void setReloadPageBlock(ReloadPageBlock block) { reloadPageBlock_ = std::move(block); }

  private:
    void runCommand(const PageCommandRequest& request, const CallBack& callBack);
    void deviceLogin(const PageCommandRequest& request, const CallBack& callBack);
    void openAddress(const PageCommandRequest& request, const CallBack& callBack, bool rebuild);
    void reloadPage(int64_t cmd, const CallBack& callBack);
    void cloudDiskCommand(const PageCommandRequest& request, const CallBack& callBack);
    void updateCommand(const PageCommandRequest& request, const CallBack& callBack);

    ReloadPageBlock reloadPageBlock_;
};
