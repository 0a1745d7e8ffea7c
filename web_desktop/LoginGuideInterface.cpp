/*
 * Serves the login guide's page: the base class parses the text, and runCommand sends the request
 * to the inherited preference handlers, to openAddress, to openFeedbackWindow or to the fallback.
 * The two methods of its own answer from a callback, which holds a shared pointer to this object
 * and a copy of the page's callback, so the object must be owned by a shared_ptr. All their
 * replies use shape A.
 */
#include "web_desktop/LoginGuideInterface.h"

#include "platform/Dispatch.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/FeedbackWindowOpening.h"
#include "web_desktop/WebAddressOpening.h"

PageInterfaceTraits LoginGuideInterface::guideTraits() {
    PageInterfaceTraits traits;
    traits.name = "LoginGuideInterface";
    traits.preferenceShape = PageReplyShape::A;
    traits.fallbackShape = PageReplyShape::A;
    return traits;
}

LoginGuideInterface::LoginGuideInterface() : PageInterfaceObject(guideTraits()) {}

void LoginGuideInterface::sendRequest(const std::optional<std::string>& requestText,
                                      CallBack callBack) {
    receiveRequest(requestText, "",
                   [&](const PageCommandRequest& request) { runCommand(request, callBack); });
}

void LoginGuideInterface::runCommand(const PageCommandRequest& request, const CallBack& callBack) {
    switch (request.cmd) {
        case 4:
            storePreference(request, callBack);
            return;
        case 5:
            readPreference(request, callBack);
            return;
        case 6:
            openAddress(request, callBack);
            return;
        case 1011:
            openFeedbackWindow(request, callBack);
            return;
        default:
            answerFallback(request, callBack);
            return;
    }
}

void LoginGuideInterface::openAddress(const PageCommandRequest& request, const CallBack& callBack) {
    std::optional<std::string> url = request.textOrNumberMember("url");
    // A request without "url" leaves the optional empty; it skips the rebuilding here and the
    // opening below, and so ends in the failure reply.
    if (url) url = WebAddressOpening::rebuiltRedirectAddress(*url);
    const int64_t cmd = request.cmd;
    auto self = shared_from_this();
    // The address, command number and callback are captured by copy, because request and callBack
    // are references that need not outlive this call.
    dispatch::main([self, cmd, callBack, url] {
        // Only web addresses are opened; anything else, or an address the desktop could not
        // open, is a failure the page hears about.
        const bool opened = url && WebAddressOpening::openWebAddress(*url);
        self->responseRequestWithCmd(
            cmd,
            opened ? PageReply::plainSuccess(PageReplyShape::A)
                   : PageReply::responseInfo(
                         PageReplyShape::A, result_code::kUnknown,
                         ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(
                             "unknow_error")),
            callBack);
    });
}

void LoginGuideInterface::openFeedbackWindow(const PageCommandRequest& request,
                                             const CallBack& callBack) {
    const int64_t cmd = request.cmd;
    auto self = shared_from_this();
    // The page is answered only once the opener has finished, and the reply is the plain success
    // in each case, since the opener reports no result.
    FeedbackWindowOpening::open([self, cmd, callBack] {
        self->responseRequestWithCmd(cmd, PageReply::plainSuccess(PageReplyShape::A), callBack);
    });
}
