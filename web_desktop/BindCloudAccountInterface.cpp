#include "web_desktop/BindCloudAccountInterface.h"

#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"

PageInterfaceTraits BindCloudAccountInterface::bindTraits() {
    PageInterfaceTraits traits;
    traits.name = "BindCloudAccountInterface";
    traits.preferenceShape = PageReplyShape::A;
    traits.fallbackShape = PageReplyShape::A;
    // Only the latest error-code table's message reaches the page; a relay's own text does not.
    traits.relayShape = PageReplyShape::A;
    traits.relayPassesText = false;
    return traits;
}

BindCloudAccountInterface::BindCloudAccountInterface() : PageInterfaceObject(bindTraits()) {}

void BindCloudAccountInterface::sendRequest(const std::optional<std::string>& requestText,
                                            CallBack callBack) {
    // The console line masks the token's value.
    receiveRequest(requestText, "",
                   [&](const PageCommandRequest& request) { runCommand(request, callBack); });
}

void BindCloudAccountInterface::runCommand(const PageCommandRequest& request,
                                           const CallBack& callBack) {
    switch (request.cmd) {
        case 19: {
            auto shell = ZMFunctionTools::shellServices();
            if (shell) {
                if (auto token = request.textOrNumberMember("token")) {
                    shell->bindTokenGetSuccess(*token);
                }
                shell->closeBindCloudAccountWindow();
            }
            // The window has gone with its page: the answer is dropped unless a page still
            // listens.
            answerFallback(request, callBack);
            return;
        }
        case 4:
            storePreference(request, callBack);
            return;
        case 5:
            readPreference(request, callBack);
            return;
        case 52:
            relayRequest(request, callBack);
            return;
        default:
            answerFallback(request, callBack);
            return;
    }
}
