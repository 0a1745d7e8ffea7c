#include "shell/ui/WebKitLoadWatch.h"

WebKitLoadWatch::WebKitLoadWatch(WebKitWebView* view, Handler handler, double timeoutSeconds)
    : view_(view), handler_(std::move(handler)), timeoutSeconds_(timeoutSeconds) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitLoadWatch::onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitLoadWatch::onLoadFailed), this);
}

WebKitLoadWatch::~WebKitLoadWatch() {
    timeout_.cancel();
    g_signal_handlers_disconnect_by_data(view_, this);
}

void WebKitLoadWatch::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitLoadWatch*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        self->stopped_ = false;
        self->tracker_.loadStarted();
        if (self->timeoutSeconds_ > 0) {
            self->timeout_.schedule(self->timeoutSeconds_,
                                    self->liveness_.guard([self] { self->loadTimedOut(); }));
        }
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    self->timeout_.cancel();
    if (self->stopped_) return;  // already reported as out of time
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
    if (!self->stopped_) self->tracker_.loadFailed(event == WEBKIT_LOAD_COMMITTED, cancelled);
    return cancelled ? FALSE : TRUE;
}

void WebKitLoadWatch::loadTimedOut() {
    // The page takes the failure road; WebKit's own account of the stop comes after and is not
    // told again.
    stopped_ = true;
    webkit_web_view_stop_loading(view_);
    if (handler_) handler_(PageLoadOutcome::TimedOut);
}
