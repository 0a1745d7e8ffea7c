// The bridge web view: a ZMWebView whose pages reach native interface objects through the page
// object EasyJS and the script-message handler "NativeListener", and get their answers through
// page callbacks.
//
// Use:
//   auto native = std::make_shared<MainJsInterface>();
//   WKJSWebView view({{"Native", native}});
//   window.set_child(view.widget());
//   view.loadURL("http://127.0.0.1:<port>/rozo/index.html/#/desktop");
//   view.wk_evaluateJavaScript("EasyJS.invokeJS('backHomePosition', '{}')");
//
// The page object and the interface proxies are injected at document start into the top frame
// only. The bridge answers only the top frame of the origin of the last loadURL: messages from
// frames, from other origins or after the view navigated elsewhere are dropped (and logged).
#pragma once

#include "web_desktop/WKJSListener.h"
#include "web_desktop/ui/ZMWebView.h"

#include <memory>
#include <string>
#include <vector>

class WKJSWebView : public ZMWebView {
  public:
    using Interfaces = WKJSListener::Interfaces;
    using EvaluateCompletion = WKJSScriptTarget::EvaluateCompletion;

    // `interfaces`: name → interface object (each page host passes {"Native", object}).
    // `extraScripts` are injected before the page object. `networkSession` may be null.
    explicit WKJSWebView(Interfaces interfaces, const std::vector<std::string>& extraScripts = {},
                         WebKitNetworkSession* networkSession = nullptr);
    ~WKJSWebView() override;

    // Loads `url`; its origin becomes the only one the bridge answers.
    void loadURL(const std::string& url);
    std::string loadedOrigin() const;

    // Evaluates `script` in the main frame; from any thread (off the main thread it is posted to
    // the main context, in call order). The completion gets the result as text and the error.
    void wk_evaluateJavaScript(const std::string& script,
                               EvaluateCompletion completionHandler = {});

    // What callback handles of this view evaluate through.
    std::shared_ptr<WKJSScriptTarget> scriptTarget() const;
    const WKJSListener& listener() const { return listener_; }

  private:
    class Evaluator;
    static void onScriptMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer self);

    GObjectRef<WebKitUserContentManager> userContentManager_;
    std::shared_ptr<Evaluator> evaluator_;
    WKJSListener listener_;
    gulong messageHandler_ = 0;
};
