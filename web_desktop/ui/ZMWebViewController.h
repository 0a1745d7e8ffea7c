// The host of the desktop page, content of the main window: its bridge web view (with the page
// object "Native" = MainJsInterface) loads the desktop page from the embedded server with the
// session values in the address, follows the page zoom, hands native events and device
// WebSocket messages to the page, gives the window its top band's height (the window moves from
// there, and a double click there toggles its size), decides the page's navigations and, when it
// goes, tears the device session down. Main thread only.
//
// Starting and tearing down the transfer module goes through ZMFunctionTools'
// TransferLinkServices (the transfer manager installs the real one).
#pragma once

#include "platform/Liveness.h"
#include "platform/NotificationCenter.h"
#include "shell/WebLoadFinishedBlock.h"
#include "shell/ui/PageHostViewController.h"
#include "shell/ui/PageUnavailableView.h"
#include "shell/ui/WebKitLoadWatch.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/ui/WKJSWebView.h"

#include <gtkmm/label.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ZMWebViewController : public PageHostViewController {
  public:
    static constexpr double kLoadFinishedDelay = 1.0;
    static constexpr double kReloadDelay = 0.5;
    static constexpr double kFailureToastOffset = 120.0;

    // `port` reads the embedded server's port (0: not running).
    explicit ZMWebViewController(std::function<uint16_t()> port);
    ~ZMWebViewController() override;

    // The bridge web view, made on first use.
    WKJSWebView& webView();
    const std::shared_ptr<MainJsInterface>& native() const { return native_; }

    void setWebLoadFinishedBlock(std::function<void()> block) override {
        webLoadFinishedBlock_.set(std::move(block));
    }
    void requestWebPage() override;
    void reloadWebPage() override;
    // Builds the address from the session and loads it (then reloads once, a moment later).
    void realRequestWeb();
    // The address of the last request ("" before it, or while the server does not run).
    const std::string& pageAddress() const { return pageAddress_; }

    void changeZoomFactor(double factor);
    double barHeight() const { return barHeight_; }
    double topBandHeight() const override { return barHeight_; }

    void windowEnterFullScreen() override;
    void windowExistFullScreen() override;
    bool isFullScreen() const { return isFullScreen_; }

    // Page functions the other windows call.
    void bindTokenGetSuccess(const std::string& token) override;
    void openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) override;

    // A device WebSocket notification's object ({"webType", "message"}).
    void receiveWebsocketMessage(const NotificationCenter::Object& object);

    // Loads seen, by how they ended (for tests and the window): finished, failed after the page
    // began to arrive (the toast), failed before anything arrived (nothing happens).
    int finishedLoads() const { return finishedLoads_; }
    int failedLoads() const { return failedLoads_; }
    int loadsThatNeverArrived() const { return loadsThatNeverArrived_; }
    // The reload that follows a request is still to come.
    bool reloadPending() const { return reload_.isPending(); }
    // Shown in place of the page when the server is not running (none otherwise).
    PageUnavailableView* unavailableView() const { return unavailable_; }

  private:
    static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
    static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
    static void decideNewWindow(WebKitWebView* view, const std::string& url);
    // A load of the web view ended.
    void webViewDidEndLoad(PageLoadOutcome outcome);
    void webViewDidFailNavigation();
    void evaluate(const std::string& script);

    std::function<uint16_t()> port_;
    std::shared_ptr<MainJsInterface> native_;
    std::unique_ptr<WKJSWebView> webView_;
    // Goes before the view it watches.
    std::unique_ptr<WebKitLoadWatch> loadWatch_;
    PageUnavailableView* unavailable_ = nullptr;
    double barHeight_ = 0;
    WebLoadFinishedBlock webLoadFinishedBlock_{kLoadFinishedDelay};
    dispatch::DelayedCallSlot reload_;
    bool isFullScreen_ = false;
    std::string pageAddress_;
    int finishedLoads_ = 0;
    int failedLoads_ = 0;
    int loadsThatNeverArrived_ = 0;
    std::optional<NotificationCenter::Token> websocketObserver_;
    Liveness liveness_;
};
