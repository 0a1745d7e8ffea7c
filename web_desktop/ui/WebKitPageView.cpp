/*
 * Provides the page view that runs on the bridge web view, together with the default way of making
 * one for a route. Loads go through the bridge so that it learns which origin to answer, and their
 * outcome comes back through the load watch to the handler the host has set. A second listener on
 * the bridge's message signal logs the page's first message.
 */
#include "web_desktop/ui/WebKitPageView.h"

#include "services/ZMSDKTools.h"
#include "web_desktop/MainJsInterface.h"

#include <webkit/webkit.h>

namespace {
PageView::Factory& factorySlot() {
    // Created on first use, so setting a factory during static initialisation works whatever the
    // order of the files.
    static PageView::Factory factory;
    return factory;
}
}  // namespace

std::unique_ptr<PageView> PageView::make(uint64_t routeType) {
    // A set factory takes over every route; setting an empty one brings back the built-in choice
    // below.
    if (factorySlot()) return factorySlot()(routeType);
    WKJSWebView::Interfaces interfaces;
    // The desktop page answers its commands through the desktop page's object.
    if (routeType == kDesktopRoute)
        interfaces.push_back({"Native", std::make_shared<MainJsInterface>()});
    return std::make_unique<WebKitPageView>(std::move(interfaces), pageLoadTimeout(routeType));
}

void PageView::setFactory(Factory factory) {
    factorySlot() = std::move(factory);
}

void PageView::clearWebsiteData() {
    WebKitWebsiteDataManager* manager =
        webkit_network_session_get_website_data_manager(webkit_network_session_get_default());
    // The time span 0 clears data of any age. No callback is passed, so the call returns before
    // the clearing is done and nobody is told of its end.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr,
                                      nullptr);
}

WebKitPageView::WebKitPageView(WKJSWebView::Interfaces interfaces, double loadTimeout)
    : view_(std::make_unique<WKJSWebView>(std::move(interfaces))),
      loads_(
          view_->webView(),
          [this](PageLoadOutcome outcome) {
              // The handler is looked up when a load ends, so it may be set or replaced after
              // construction.
              if (loadFinished_) loadFinished_(outcome);
          },
          loadTimeout) {
    view_->widget().set_expand(true);
    // Runs beside the bridge's own handler of the same messages.
    g_signal_connect(webkit_web_view_get_user_content_manager(view_->webView()),
                     "script-message-received::NativeListener",
                     G_CALLBACK(&WebKitPageView::onScriptMessage), this);
}

WebKitPageView::~WebKitPageView() {
    // Runs while view_ still exists, and removes the handlers whose data is this object from both
    // the view and its content manager.
    g_signal_handlers_disconnect_by_data(view_->webView(), this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_->webView()),
                                         this);
}

void WebKitPageView::loadNewWindowsHere() {
    g_signal_connect(view_->webView(), "create",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitNavigationAction* action,
                                    gpointer) -> WebKitWebView* {
                         // The address loads straight into the view, not through loadURL, so the
                         // bridge's origin stays as it was: a new-window address of another origin
                         // is shown but gets no bridge answers.
                         WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                         const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                         if (uri && *uri) webkit_web_view_load_uri(view, uri);
                         // Null tells WebKit that no new view was made.
                         return nullptr;
                     }),
                     nullptr);
}

void WebKitPageView::load(const std::string& url) {
    view_->loadURL(url);
}

void WebKitPageView::reload() {
    webkit_web_view_reload(view_->webView());
}

std::string WebKitPageView::uri() const {
    // WebKit gives null before anything was loaded, which becomes an empty string here.
    const char* uri = webkit_web_view_get_uri(view_->webView());
    return uri ? uri : "";
}

void WebKitPageView::onScriptMessage(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto* self = static_cast<WebKitPageView*>(data);
    // The message's content is not looked at, so one that the bridge drops counts as the first as
    // well.
    if (self->heardFromPage_) return;
    // Once per view: when its page first spoke to the program (start-up timing reads this).
    self->heardFromPage_ = true;
    // The address without its query or fragment: the desktop page's carries the session's tokens.
    const std::string uri = self->uri();
    ZMSDKTools::consoleLog("page sent its first message: " +
                           uri.substr(0, uri.find_first_of("?#")));
}
