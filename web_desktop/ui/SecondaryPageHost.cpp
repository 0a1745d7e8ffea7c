/*
 * Builds the bridge web view of a secondary page and ties the page's interface object to this
 * host's lifetime. The constructor hands that object an expiring handle of the host. makePageView
 * later wires the object into a new view as "Native", and loadAddress logs the masked address
 * before the base class loads it. evaluate and the title handler reach the page through view_, a
 * plain pointer that stays null until makePageView has run.
 */
#include "web_desktop/ui/SecondaryPageHost.h"

#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/ui/WebKitPageView.h"

#include <gtkmm/window.h>
#include <webkit/webkit.h>

SecondaryPageHost::SecondaryPageHost(uint64_t routeType, std::function<uint16_t()> port,
                                     std::shared_ptr<PageInterfaceObject> native,
                                     NewWindows newWindows, std::string consoleLabel)
    : ShellPageHost(routeType, 0, std::move(port)),
      native_(std::move(native)),
      newWindows_(newWindows),
      consoleLabel_(std::move(consoleLabel)),
      alive_(this, [](SecondaryPageHost*) {}) {
    // Done in the body because alive_ is the last member to be initialised; its deleter does
    // nothing, so the handle never deletes the host.
    native_->setPageHost(alive_);
}

SecondaryPageHost::~SecondaryPageHost() {
    // Replies still on their way find the host gone from here on.
    alive_.reset();
    // The handler carries this host as its data, so a title change after destruction would call
    // into a dead object. The id stays 0 when the title was never followed.
    if (titleHandler_ != 0 && view_) {
        g_signal_handler_disconnect(view_->bridgeView().webView(), titleHandler_);
    }
}

void SecondaryPageHost::onTitleChanged(WebKitWebView* web, GParamSpec*, gpointer self) {
    auto* host = static_cast<SecondaryPageHost*>(self);
    // The cast gives null while the host sits in no window, and that title change is then skipped.
    auto* window = dynamic_cast<Gtk::Window*>(host->get_root());
    if (!window) return;
    const char* title = webkit_web_view_get_title(web);
    window->set_title(
        title && *title
            ? std::string(title)
            : ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("app_name"));
}

WKJSWebView* SecondaryPageHost::bridgeView() const {
    return view_ ? &view_->bridgeView() : nullptr;
}

std::unique_ptr<PageView> SecondaryPageHost::makePageView() {
    auto view = std::make_unique<WebKitPageView>(WKJSWebView::Interfaces{{"Native", native_}},
                                                 pageLoadTimeout(routeType()));
    WebKitWebView* web = view->bridgeView().webView();
    WebKitSettings* settings = webkit_web_view_get_settings(web);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Without a handler a request for a new window opens nothing.
    if (newWindows_ == NewWindows::LoadInThisView) view->loadNewWindowsHere();
    // The flag is read here alone, so followPageTitle has to be called before the view is made.
    if (followTitle_) {
        titleHandler_ = g_signal_connect(web, "notify::title", G_CALLBACK(onTitleChanged), this);
    }
    // The caller owns the view; this pointer merely borrows it.
    view_ = view.get();
    return view;
}

void SecondaryPageHost::loadAddress(const std::string& address) {
    ZMSDKTools::consoleLog(consoleLabel_ + ZMSDKTools::maskSecretsInLogText(address));
    ShellPageHost::loadAddress(address);
}

void SecondaryPageHost::evaluate(const std::string& script,
                                 std::function<void(const std::optional<std::string>&)> done) {
    WKJSWebView* bridge = bridgeView();
    if (!bridge) {
        // With no view the completion runs at once, inside this call, with the error "no page".
        if (done) done(std::string("no page"));
        return;
    }
    // The script's result is dropped; an empty error tells the caller that the script ran.
    bridge->wk_evaluateJavaScript(
        script, [done = std::move(done)](const std::optional<std::string>&,
                                         const std::optional<std::string>& error) {
            if (done) done(error);
        });
}
