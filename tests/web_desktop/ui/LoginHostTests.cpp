// The login page's host when its page does not load: a load that fails before anything arrived
// (nothing listens on the port) shows no toast and does not run the kept callback, while one that
// fails after the page began to arrive shows the "unknow_error" toast and runs the callback 0.5 s
// later; a load that never ends is stopped after 30 s (on the program's clock) and takes that same
// road. The successful sign-in through this host is driven end to end elsewhere.
#include "web_desktop/ui/BridgeWebViewFixture.h"

#include "services/ZMFunctionTools.h"
#include "support/TestSupport.h"
#include "support/ui/LoopbackFailures.h"
#include "web_desktop/ui/WebKitPageView.h"
#include "web_desktop/ui/ZMMainLoginViewController.h"

namespace {

using testing_support::BrokenOffServer;
using testing_support::waitForScript;

class LoginHost : public testing_support::BridgeWebViewFixture {
  protected:
    void TearDown() override {
        hostWindow.reset();
        BridgeWebViewFixture::TearDown();
    }
    void open(uint16_t port) {
        host = Gtk::make_managed<ZMMainLoginViewController>([port] { return port; });
        hostWindow = std::make_unique<testing_support::TestWindow>(*host, 900, 640);
        host->setWebLoadFinishedBlock([this] { ++blockRuns; });
        host->requestWebView();
    }
    WebKitWebView* web() const {
        auto* view = dynamic_cast<WebKitPageView*>(host->pageView());
        return view ? view->bridgeView().webView() : nullptr;
    }

    testing_support::ManualClockScope clock;
    ZMMainLoginViewController* host = nullptr;
    std::unique_ptr<testing_support::TestWindow> hostWindow;
    int blockRuns = 0;
};

TEST_F(LoginHost, AFailureBeforeThePageArrivesDoesNothing) {
    const testing_support::RefusingPort refusing;
    const uint16_t port = refusing.port();
    ASSERT_NE(port, 0);
    open(port);
    ASSERT_TRUE(testing_support::waitFor([&] { return host->loadsThatNeverArrived() >= 1; }, 30));
    clock.advance(ZMMainLoginViewController::kLoadFinishedDelay + 1);
    testing_support::spinFor(0.2);
    EXPECT_EQ(host->toastView(), nullptr);
    EXPECT_FALSE(host->pageHasLoaded());
    EXPECT_EQ(blockRuns, 0);
}

TEST_F(LoginHost, AFailureAfterThePageBeganToArriveShowsTheToastAndRunsTheBlock) {
    BrokenOffServer server;
    ASSERT_NE(server.port(), 0);
    open(server.port());
    ASSERT_TRUE(testing_support::waitFor([&] { return web() != nullptr; }, 30));
    ASSERT_TRUE(waitForScript(
        web(), "document.body && document.body.innerText.indexOf('start of a page') >= 0", 30));
    EXPECT_EQ(host->toastView(), nullptr);
    server.hangUp();
    ASSERT_TRUE(testing_support::waitFor([&] { return host->lastLoadFailed(); }, 30));
    ASSERT_NE(host->toastView(), nullptr);
    EXPECT_EQ(host->lastToastMessage(),
              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error"));
    EXPECT_EQ(host->lastToastOffset(), 120);
    EXPECT_EQ(host->loadsThatNeverArrived(), 0);
    EXPECT_EQ(blockRuns, 0);
    clock.advance(ZMMainLoginViewController::kLoadFinishedDelay);
    ASSERT_TRUE(testing_support::waitFor([&] { return blockRuns == 1; }, 5));
}

TEST_F(LoginHost, ALoadThatNeverEndsIsStoppedAfterThirtySecondsAndTakesTheFailureRoad) {
    testing_support::SilentServer server;
    ASSERT_NE(server.port(), 0);
    open(server.port());
    // The view loads once the web views' data is cleared; the page is asked for and nothing
    // comes back.
    ASSERT_NE(web(), nullptr);
    int started = 0;
    g_signal_connect(web(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
                         if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(count);
                     }),
                     &started);
    ASSERT_TRUE(testing_support::waitFor([&] { return started == 1; }, 30));
    ASSERT_TRUE(testing_support::waitFor([&] { return server.connections() >= 1; }, 30));
    clock.advance(29.9);
    testing_support::spinFor(0.2);
    EXPECT_FALSE(host->lastLoadFailed());
    EXPECT_EQ(host->toastView(), nullptr);
    clock.advance(0.2);
    ASSERT_TRUE(testing_support::waitFor([&] { return host->lastLoadFailed(); }, 5));
    ASSERT_NE(host->toastView(), nullptr);
    EXPECT_EQ(host->lastToastMessage(),
              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error"));
    EXPECT_TRUE(testing_support::waitFor([&] { return !webkit_web_view_is_loading(web()); }, 5))
        << "the load was not stopped";
    EXPECT_EQ(blockRuns, 0);
    clock.advance(ZMMainLoginViewController::kLoadFinishedDelay);
    ASSERT_TRUE(testing_support::waitFor([&] { return blockRuns == 1; }, 5));
    // WebKit's own account of the stopped load is not a second failure.
    testing_support::spinFor(0.3);
    clock.advance(5);
    EXPECT_EQ(blockRuns, 1);
    EXPECT_EQ(host->loadsThatNeverArrived(), 0);
    g_signal_handlers_disconnect_by_data(web(), &started);
}

}  // namespace
