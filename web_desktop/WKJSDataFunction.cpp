#include "web_desktop/WKJSDataFunction.h"

#include "services/ZMSDKTools.h"
#include "web_desktop/WKJSMessage.h"

WKJSDataFunction::WKJSDataFunction(std::shared_ptr<WKJSScriptTarget> webView)
    : webView_(std::move(webView)) {}

void WKJSDataFunction::executeWithParams(const std::vector<std::string>& params,
                                         EvaluateCompletion completionHandler) const {
    if (!webView_) return;
    // The listener admits only ids of the page object's form; this guards handles made elsewhere.
    if (!WKJSMessage::isPageCallbackId(funcID_)) {
        ZMSDKTools::consoleLog("bridge: reply not sent, callback id of a foreign form");
        return;
    }
    webView_->wk_evaluateJavaScript(
        WKJSMessage::callbackScript(funcID_, removeAfterExecute(), params),
        std::move(completionHandler));
}
