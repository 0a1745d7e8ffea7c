/*
 * Shows the login page in a bridge web view and starts each load by clearing the memory cache and
 * cookies. requestWebPage in the base class leads to loadAddress, which begins the clearing and
 * returns; the page loads from the clearing's completion. Since that completion and a requested
 * reload both run later, each checks that the host still lives before using it.
 */
#include "web_desktop/ui/ZMMainLoginViewController.h"

#include "platform/Dispatch.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/ui/WebKitPageView.h"

#include <webkit/webkit.h>

ZMMainLoginViewController::ZMMainLoginViewController(std::function<uint16_t()> port)
    : ShellPageHost(kLoginRoute, kLoadFinishedDelay, std::move(port)) {
    // Command 100 loads the page again the way a window switch does; the page gets no answer
    // (the reloaded page is a new page).
    interface_->setReloadPageBlock([this](LoginJsInterface::ReloadContinuation) {
        // After the page's message has been handled.
        dispatch::main(liveness_.guard([this] { loadWebFromLocalServer(); }));
    });
}

ZMMainLoginViewController::~ZMMainLoginViewController() {
    // The interface object is shared and may outlive this host, while the block captures this
    // host, so the block is taken away here.
    interface_->setReloadPageBlock(nullptr);
}

std::string ZMMainLoginViewController::pageAddress() const {
    const std::string base = ShellPageHost::pageAddress();
    // An empty base stays empty, because adding the query would make a missing address look like a
    // real one.
    return base.empty() ? base : base + kLoginQuery;
}

std::unique_ptr<PageView> ZMMainLoginViewController::makePageView() {
    auto view = std::make_unique<WebKitPageView>(WKJSWebView::Interfaces{{"Native", interface_}},
                                                 pageLoadTimeout(kLoginRoute));
    view->loadNewWindowsHere();
    // Borrowed pointer, kept for loadAddress; the caller owns the view.
    view_ = view.get();
    return view;
}

void ZMMainLoginViewController::loadAddress(const std::string& address) {
    ZMSDKTools::consoleLog("loginPath____" + address);
    WebKitWebsiteDataManager* manager =
        webkit_network_session_get_website_data_manager(webkit_network_session_get_default());
    struct Pending {
        Liveness::Token alive;
        ZMMainLoginViewController* host;
        std::string address;
    };
    // Holds a copy of the address and a liveness token, since this call has returned by the time
    // the clearing ends.
    auto* pending = new Pending{liveness_.token(), this, address};
    webkit_website_data_manager_clear(
        manager,
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                            WEBKIT_WEBSITE_DATA_COOKIES),
        0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            // The outcome is ignored on purpose of loading anyway: the page loads even if the
            // clearing failed.
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                     nullptr);
            // The token is tested first, because the host pointer may be read only while the host
            // lives.
            if (pending->alive.expired() || !pending->host->view_) return;
            pending->host->view_->load(pending->address);
        },
        pending);
}
