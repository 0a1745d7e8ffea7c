// Watches one WebKit web view's loads and reports how each one ended (PageLoadOutcome), telling a
// failure before commit ("load-failed" in the started phase) from one after commit (in the
// committed phase). A failed load leaves the view as it was: WebKit's stock error page, which
// would be a load of its own and look like a finished page, is not shown. A load still running
// `timeoutSeconds` after it started (on the program's clock) is stopped and reported as out of
// time; what WebKit then says about the stopped load is not reported again. Main thread only; the
// watch disconnects itself (and drops its timer) when it goes.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Liveness.h"
#include "shell/PageLoadOutcome.h"

#include <webkit/webkit.h>

#include <functional>

class WebKitLoadWatch {
  public:
    using Handler = std::function<void(PageLoadOutcome)>;

    // `timeoutSeconds` 0: loads may take any time.
    WebKitLoadWatch(WebKitWebView* view, Handler handler, double timeoutSeconds = 0);
    ~WebKitLoadWatch();
    WebKitLoadWatch(const WebKitLoadWatch&) = delete;
    WebKitLoadWatch& operator=(const WebKitLoadWatch&) = delete;

  private:
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                                 GError* error, gpointer self);

    void loadTimedOut();

    WebKitWebView* view_;
    Handler handler_;
    PageLoadTracker tracker_;
    double timeoutSeconds_;
    dispatch::DelayedCallSlot timeout_;
    // The running load was stopped for taking too long: its remaining events are not reported.
    bool stopped_ = false;
    Liveness liveness_;
};
