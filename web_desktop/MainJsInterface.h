// The desktop page's interface object ("Native" of the main window's page): one entry point for
// the page's numbered commands and one reply operation. Commands of other topics are answered by
// handlers those topics install; a command without a handler gets the plain success of shape C.
#pragma once

#include "web_desktop/MainJsCommandTable.h"
#include "web_desktop/PageInterfaceObject.h"

#include <functional>
#include <map>

class MainJsInterface : public PageInterfaceObject {
  public:
    using CommandHandler = std::function<void(
        MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack)>;

    static PageInterfaceTraits desktopTraits();

    MainJsInterface();

    void sendRequest(const std::optional<std::string>& requestText, CallBack callBack) override;

    // Installs the handler of a command of the table ("webType" 1 and 4), or of a cloud-disk
    // command (1004 to 1008, "webType" 0). Rows that are not handler rows ignore it.
    void setCommandHandler(int64_t cmd, CommandHandler handler);
    void setCloudDiskHandler(int64_t cmd, CommandHandler handler);
    bool hasCommandHandler(int64_t cmd) const { return handlers_.count(cmd) > 0; }
    bool hasCloudDiskHandler(int64_t cmd) const { return cloudDiskHandlers_.count(cmd) > 0; }

    // Whether the device `deviceId` has a default disk (the cloud-disk state of command 1006):
    // the storage service's code and data.
    void getNasDefaultDiskSetStateWithDeviceId(
        const std::string& deviceId, const std::string& accessToken,
        std::function<void(int64_t code, const json& data)> complateB);

    // Sends a later reply to `request`: the returned function answers "responseInfo" through
    // the request's callback, once this object still lives.
    using Responder = std::function<void(const json& responseInfo)>;
    Responder responderFor(const PageCommandRequest& request, const CallBack& callBack);

    // True while a log-out is under way.
    bool loading() const { return loading_; }
    void setLoading(bool loading) { loading_ = loading; }

  private:
    void dispatchRequest(const PageCommandRequest& request, const CallBack& callBack);
    void runRow(const MainJsCommand& row, const PageCommandRequest& request,
                const CallBack& callBack);
    void runHandler(const std::map<int64_t, CommandHandler>& handlers,
                    const PageCommandRequest& request, const CallBack& callBack);

    bool loading_ = false;
    std::map<int64_t, CommandHandler> handlers_;
    std::map<int64_t, CommandHandler> cloudDiskHandlers_;
};
