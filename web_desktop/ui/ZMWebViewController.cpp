/*
 * Hosts the desktop page: it asks for the server's port, builds an address from the session values
 * and loads it in a web view made on first use. When a load ends, the watch's outcome drives the
 * counters, the finish block, the failure toast and the zoom. In the other direction, native
 * events and device messages become scripts evaluated in the page. Page requests for new windows
 * are turned into a load in this view, a launch of the system browser, or nothing. Construction
 * starts the transfer module and destruction shuts it down and clears the current device.
 */
#include "web_desktop/ui/ZMWebViewController.h"

#include "platform/BuildSettings.h"
#include "platform/GObjectRef.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMSDKTools.h"
#include "shell/WindowDragBand.h"
#include "shell/ui/PageView.h"
#include "web_desktop/ZMWebViewControllerLogic.h"

#include <gio/gio.h>
#include <gtkmm/window.h>

using Logic = ZMWebViewControllerLogic;

// The web view is not made here, so a host that is never shown creates no WebKit view. The bridge
// object exists from the start, because webView() hands it over as "Native".
ZMWebViewController::ZMWebViewController(std::function<uint16_t()> port)
    : port_(std::move(port)), native_(std::make_shared<MainJsInterface>()) {
    set_expand(true);

    if (auto link = ZMFunctionTools::transferLinkServices()) {
        link->startTransmitModuleWithComplateBlock(nullptr);
    }

    // Always listened to: the subscription socket's port is known only once the transfer module
    // (started just above) has asked the device for its ports, so deciding now would leave that
    // socket's messages unheard after a sign-in. Only the sockets the device offers post.
    websocketObserver_ = NotificationCenter::defaultCenter().addObserver(
        OVReceiveWebsocketMessageNotification,
        liveness_.guard(
            [this](const NotificationCenter::Object& object) { receiveWebsocketMessage(object); }));
}

// Sources of callbacks are cut off first: the observer, the delayed reload and the signal
// handlers. Only then are the transfer module and the device state taken down. The view may never
// have been made, hence the null check.
ZMWebViewController::~ZMWebViewController() {
    ZMSDKTools::consoleLog("ZMWebViewController dealloc");
    if (websocketObserver_) NotificationCenter::defaultCenter().removeObserver(*websocketObserver_);
    reload_.cancel();
    if (webView_) g_signal_handlers_disconnect_by_data(webView_->webView(), this);
    if (auto link = ZMFunctionTools::transferLinkServices()) {
        link->destoryTransmitModuleWithComplate(nullptr);
    }
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    manager.setCurrentConnectDevice(nullptr);
    manager.setCurrentConnectDetailDevice(nullptr);
    manager.setDeviceSupportFunctionsDic(std::nullopt);
}

WKJSWebView& ZMWebViewController::webView() {
    if (!webView_) {
        webView_ = std::make_unique<WKJSWebView>(WKJSWebView::Interfaces{{"Native", native_}});
        WebKitWebView* view = webView_->webView();
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_javascript(settings, TRUE);
        // Without this setting WebKit blocks window.open calls that don't come from a user action,
        // and "create" would not fire for them.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
        webView_->widget().set_expand(true);
        // A load still running after a minute is stopped and fails.
        loadWatch_ = std::make_unique<WebKitLoadWatch>(
            view, [this](PageLoadOutcome outcome) { webViewDidEndLoad(outcome); },
            pageLoadTimeout(PageView::kDesktopRoute));
        // The handlers are static and don't read their data pointer, but it must be this object:
        // the destructor finds both connections by that value.
        g_signal_connect(view, "decide-policy", G_CALLBACK(&ZMWebViewController::onDecidePolicy),
                         this);
        // Scripts that open a window ask through "create" (no new view is ever made).
        g_signal_connect(view, "create", G_CALLBACK(&ZMWebViewController::onCreate), this);
    }
    return *webView_;
}

// The view is put in place only when it has no parent, so a repeated call just loads again in the
// same widget.
void ZMWebViewController::requestWebPage() {
    Gtk::Widget& widget = webView().widget();
    if (!widget.get_parent()) set_child(widget);
    realRequestWeb();
}

void ZMWebViewController::realRequestWeb() {
    // The port is read anew on each request, so a server that came back on another port is still
    // found. An empty function counts as port 0.
    const uint16_t port = port_ ? port_() : 0;
    if (port == 0) {
        // No page is loaded from a server that is not running: say so instead of a blank page.
        pageAddress_.clear();
        if (!unavailable_) {
            unavailable_ = Gtk::make_managed<PageUnavailableView>();
            set_child(*unavailable_);
        }
        // No load was started, yet this follows the path of a failed one: failedLoads_ goes up,
        // the finish block is told and the toast appears.
        webViewDidFailNavigation();
        return;
    }
    pageAddress_ = Logic::desktopPageAddress(port, Logic::currentSessionValues());
    // The address carries session values, so only the form prepared for logging is written.
    ZMSDKTools::consoleLog("主页地址____" + Logic::addressForLog(pageAddress_));
    webView().loadURL(pageAddress_);
    // Half a second later reloadWebPage() runs. With the view in place it only reloads and
    // schedules nothing more, so one request leads to one extra load and not a loop.
    reload_.schedule(kReloadDelay, liveness_.guard([this] { reloadWebPage(); }));
}

void ZMWebViewController::reloadWebPage() {
    if (!webView_ || !webView_->widget().get_parent()) {
        requestWebPage();
        return;
    }
    // Reloads the view's present address. Changed session values or a new port take effect only
    // through realRequestWeb().
    webkit_web_view_reload(webView_->webView());
}

// The bar height is recomputed for whatever factor is given, while the view's zoom changes only
// for a positive one. A factor of 0 thus leaves the page's zoom as it was.
void ZMWebViewController::changeZoomFactor(double factor) {
    barHeight_ = WindowDragBand::barHeightForZoomFactor(factor);
    if (factor > 0) webkit_web_view_set_zoom_level(webView().webView(), factor);
}

void ZMWebViewController::windowEnterFullScreen() {
    isFullScreen_ = true;
    evaluate(Logic::backHomePositionScript(0));
}

void ZMWebViewController::windowExistFullScreen() {
    isFullScreen_ = false;
    evaluate(Logic::backHomePositionScript(1));
}

void ZMWebViewController::bindTokenGetSuccess(const std::string& token) {
    evaluate(Logic::receiveCloudBindTokenScript(token));
}

void ZMWebViewController::openDeviceFolderWithPath(const std::string& path,
                                                   const std::string& isSecret) {
    evaluate(Logic::openFolderLocationScript(path, isSecret));
}

// Goes through webView(), so a call made before the first page request creates the view. No
// callback is passed, so callers don't learn how the script ended.
void ZMWebViewController::evaluate(const std::string& script) {
    webView().wk_evaluateJavaScript(script);
}

// There are three outcomes: no delivery means the object is ignored, a delivery without a script
// is only logged, and one with a script is evaluated and logged only on error.
void ZMWebViewController::receiveWebsocketMessage(const NotificationCenter::Object& object) {
    auto delivery = Logic::websocketDelivery(object);
    if (!delivery) return;
    if (!delivery->script) {
        ZMSDKTools::writeTransmitFileToDownloadDir(delivery->failureLogLine);
        return;
    }
    webView().wk_evaluateJavaScript(
        *delivery->script,
        [line = delivery->failureLogLine](const std::optional<std::string>&,
                                          const std::optional<std::string>& error) {
            if (error) ZMSDKTools::writeTransmitFileToDownloadDir(line);
        });
}

void ZMWebViewController::webViewDidEndLoad(PageLoadOutcome outcome) {
    const PageLoadReaction reaction = pageLoadReaction(outcome);
    // Counted apart from failedLoads_, which goes up only in webViewDidFailNavigation().
    if (outcome == PageLoadOutcome::FailedBeforeCommit) ++loadsThatNeverArrived_;
    if (reaction.showFailureToast) {
        webViewDidFailNavigation();
        return;
    }
    if (!reaction.runFinishedBlock) return;
    ++finishedLoads_;
    webLoadFinishedBlock_.pageDidFinishOrFail();
    if (reaction.pageLoaded) {
        // Applies the main window's zoom once a page has loaded, which also refreshes the bar
        // height.
        changeZoomFactor(ZMFunctionTools::shareFunctionTools().mainWindowZoomFactor());
    }
}

void ZMWebViewController::webViewDidFailNavigation() {
    ++failedLoads_;
    // Failure is reported to the same block as success, so whoever waits for the load hears of
    // both.
    webLoadFinishedBlock_.pageDidFinishOrFail();
    showToastWithMessage(
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error"),
        kFailureToastOffset);
}

void ZMWebViewController::decideNewWindow(WebKitWebView* view, const std::string& url) {
    switch (Logic::decideNavigation(false, url, BuildSettings::shared().externalSignInAddress)) {
        // Nothing opens in this case, since neither caller lets WebKit make a window.
        case Logic::Navigation::Allow:
            break;
        case Logic::Navigation::OpenInBrowser:
            // Only web addresses leave for the browser.
            if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
                GErrorOut error;
                if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
                    ZMSDKTools::consoleWarning(std::string("open in browser failed: ") +
                                               (error ? error.get()->message : ""));
                }
            }
            break;
        case Logic::Navigation::LoadInThisView:
            // Loaded here without changing the origin the bridge answers.
            webkit_web_view_load_uri(view, url.c_str());
            break;
    }
    ZMSDKTools::consoleLog("Request URL: targetFrame == nil");
}

// Returning null tells WebKit that no view was made. A request without an address, such as a bare
// window.open(), is logged and dropped.
GtkWidget* ZMWebViewController::onCreate(WebKitWebView* view, WebKitNavigationAction* action,
                                         gpointer) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string url = uri ? uri : "";
    ZMSDKTools::consoleLog("Request URL: " + Logic::addressForLog(url));
    if (!url.empty()) decideNewWindow(view, url);
    return nullptr;
}

gboolean ZMWebViewController::onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // FALSE leaves other decisions, such as those on responses, to WebKit's default handling.
        // TRUE below means the decision was answered here.
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        ZMSDKTools::consoleLog("Request URL: " + Logic::addressForLog(url));
        // Navigations inside the view are let through whatever their address; only new windows go
        // through decideNewWindow().
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A new window: its address is decided here and the request itself goes no further.
    ZMSDKTools::consoleLog("Request URL: " + Logic::addressForLog(url));
    decideNewWindow(view, url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}
