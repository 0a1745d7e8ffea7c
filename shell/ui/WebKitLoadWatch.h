// Watches one WebKit web view's loads and reports how each one ended (PageLoadOutcome), telling a
// failure before commit ("load-failed" in the started phase) from one after commit (in the
// committed phase). A failed load leaves the view as it was: WebKit's stock error page, which
// would be a load of its own and look like a finished page, is not shown. Main thread only; the
// watch disconnects itself when it goes.
#pragma once

#include "shell/PageLoadOutcome.h"

#include <webkit/webkit.h>

#include <functional>

class WebKitLoadWatch {
  public:
    using Handler = std::function<void(PageLoadOutcome)>;

    WebKitLoadWatch(WebKitWebView* view, Handler handler);
    ~WebKitLoadWatch();
    WebKitLoadWatch(const WebKitLoadWatch&) = delete;
    WebKitLoadWatch& operator=(const WebKitLoadWatch&) = delete;

  private:
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                                 GError* error, gpointer self);

    WebKitWebView* view_;
    Handler handler_;
    PageLoadTracker tracker_;
};
