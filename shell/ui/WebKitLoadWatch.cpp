#include "shell/ui/WebKitLoadWatch.h"

WebKitLoadWatch::WebKitLoadWatch(WebKitWebView* view, Handler handler)
    : view_(view), handler_(std::move(handler)) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitLoadWatch::onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitLoadWatch::onLoadFailed), this);
}

WebKitLoadWatch::~WebKitLoadWatch() {
    g_signal_handlers_disconnect_by_data(view_, this);
}

void WebKitLoadWatch::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitLoadWatch*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->tracker_.loadStarted();
    if (event != WEBKIT_LOAD_FINISHED) return;
    const PageLoadOutcome outcome = self->tracker_.loadFinished();
    if (self->handler_) self->handler_(outcome);
}

gboolean WebKitLoadWatch::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, const char*,
                                       GError* error, gpointer data) {
    auto* self = static_cast<WebKitLoadWatch*>(data);
    // A load replaced by another one is not a failure of the page; WebKit shows nothing for it.
    const bool cancelled =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    // WebKit names the phase the load was in: started (nothing had arrived) or committed.
    self->tracker_.loadFailed(event == WEBKIT_LOAD_COMMITTED, cancelled);
    return cancelled ? FALSE : TRUE;
}
