/*
 * Picks which page view the shell gets and turns a WebKit view's load signals into one callback.
 * PageView::make uses the factory kept by setFactory, or builds a WebKitPageView when there is
 * none. STARTED clears failed_, load-failed sets it, and FINISHED passes it to the handler.
 */
#include "shell/ui/WebKitPageView.h"

#include <webkit/webkit.h>

namespace {
PageView::Factory& factorySlot() {
    static PageView::Factory factory;
    return factory;
}
}  // namespace

std::unique_ptr<PageView> PageView::make() {
    if (factorySlot()) return factorySlot()();
    return std::make_unique<WebKitPageView>();
}

void PageView::setFactory(Factory factory) {
    factorySlot() = std::move(factory);
}

void PageView::clearWebsiteData() {
    WebKitWebsiteDataManager* manager =
        webkit_network_session_get_website_data_manager(webkit_network_session_get_default());
    // A timespan of 0 means data of whatever age. Clearing is asynchronous and no callback is
    // given, so this returns before the data is gone.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr,
                                      nullptr);
}

WebKitPageView::WebKitPageView() {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session",
                                         webkit_network_session_get_default(), nullptr));
    // A new widget has a floating reference; sinking it gives this object a reference of its own,
    // which the destructor drops.
    g_object_ref_sink(view_);
    widget_ = Glib::wrap(GTK_WIDGET(view_));
    widget_->set_expand(true);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitPageView::onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitPageView::onLoadFailed), this);
}

WebKitPageView::~WebKitPageView() {
    // The handlers hold a raw pointer to this object, and a container may keep the view alive past
    // the unref, so they are disconnected first.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
}

void WebKitPageView::load(const std::string& url) {
    webkit_web_view_load_uri(view_, url.c_str());
}

void WebKitPageView::reload() {
    webkit_web_view_reload(view_);
}

std::string WebKitPageView::uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void WebKitPageView::onLoadChanged(WebKitWebView*, int event, gpointer data) {
    auto* self = static_cast<WebKitPageView*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->failed_ = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (self->loadFinished_) self->loadFinished_(self->failed_);
}

gboolean WebKitPageView::onLoadFailed(WebKitWebView*, int, const char*, GError*, gpointer data) {
    static_cast<WebKitPageView*>(data)->failed_ = true;
    // FALSE lets WebKit's default handling of the error go on; FINISHED still follows and reports
    // the failure.
    return FALSE;
}
