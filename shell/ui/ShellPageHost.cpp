/*
 * Turns a page request into a load from the local server, and the end of that load into a log
 * line, a toast on failure and the kept callback. requestWebPage() reads the port first: with one,
 * it loads through the page view, which reports back to pageDidFinish(); with none, it goes
 * straight to pageDidFinishOrFail(). pageDidFinish() passes on only the outcomes whose reaction
 * runs the finished block.
 */
#include "shell/ui/ShellPageHost.h"

#include "services/ZMFunctionTools.h"
#include "services/ZMHttpURL.h"
#include "services/ZMSDKTools.h"
#include "shell/WindowDragBand.h"
#include "shell/ui/PageUnavailableView.h"

ShellPageHost::ShellPageHost(uint64_t routeType, double loadDelay, std::function<uint16_t()> port)
    : routeType_(routeType), port_(std::move(port)), loadFinished_(loadDelay) {}

ShellPageHost::~ShellPageHost() = default;

std::string ShellPageHost::pageAddress() const {
    const uint16_t port = serverPort();
    // An empty address is the sign of a stopped server that requestWebPage() tests for.
    if (port == 0) return {};
    return "http://127.0.0.1:" + std::to_string(port) +
           ZMHttpURL::webRelatePathFromType(routeType_, true);
}

void ShellPageHost::requestWebPage() {
    const std::string address = pageAddress();
    if (address.empty()) {
        // No page is loaded from a server that is not running.
        showUnavailable();
        pageDidFinishOrFail(true);
        return;
    }
    if (!pageView_) {
        pageView_ = makePageView();
        // Set before the first load so that no outcome is missed. The handler holds a bare `this`,
        // and the view it is given to is owned by this host.
        pageView_->setLoadFinished([this](PageLoadOutcome outcome) { pageDidFinish(outcome); });
        set_child(pageView_->widget());
    }
    loadAddress(address);
}

std::unique_ptr<PageView> ShellPageHost::makePageView() {
    return PageView::make(routeType_);
}

void ShellPageHost::loadAddress(const std::string& address) {
    pageView_->load(address);
}

double ShellPageHost::topBandHeight() const {
    if (!pageHasLoaded()) return 0.0;
    return WindowDragBand::barHeightForZoomFactor(
        ZMFunctionTools::shareFunctionTools().mainWindowZoomFactor());
}

void ShellPageHost::reloadWebPage() {
    if (pageView_) {
        // An existing view reloads without the port being read again; without a view, the full
        // request runs and checks the server first.
        pageView_->reload();
    } else {
        requestWebPage();
    }
}

void ShellPageHost::showUnavailable() {
    if (unavailable_) return;
    unavailable_ = Gtk::make_managed<PageUnavailableView>();
    set_child(*unavailable_);
}

void ShellPageHost::showInPlaceOfPage(Gtk::Widget& view) {
    set_child(view);
}

void ShellPageHost::pageDidFinish(PageLoadOutcome outcome) {
    pageLoadEnded(outcome);
    const PageLoadReaction reaction = pageLoadReaction(outcome);
    // Here loads_, lastLoadFailed_ and the kept callback stay untouched, so the callback waits for
    // a later load.
    if (!reaction.runFinishedBlock) {
        if (outcome == PageLoadOutcome::FailedBeforeCommit) {
            ++loadsThatNeverArrived_;
            ZMSDKTools::consoleWarning("page did not arrive: " + pageAddress());
        }
        return;
    }
    pageDidFinishOrFail(reaction.showFailureToast);
}

void ShellPageHost::pageDidFinishOrFail(bool failed) {
    // Failures count too, so pageHasLoaded() becomes true and topBandHeight() stops returning 0
    // even after a failed load.
    ++loads_;
    lastLoadFailed_ = failed;
    const std::string line =
        std::string(failed ? "page failed loading: " : "page finished loading: ") + pageAddress();
    if (failed) {
        ZMSDKTools::consoleWarning(line);
    } else {
        ZMSDKTools::consoleLog(line);
    }
    if (failed) {
        showToastWithMessage(
            ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error"),
            kFailureToastOffset);
    }
    loadFinished_.pageDidFinishOrFail();
}
