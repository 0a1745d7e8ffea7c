// The desktop page's host in a real window: it loads the desktop page with the session in its
// address, the page shows that session, device WebSocket messages reach the page's functions and
// its event panel, a reload starts the page afresh, the zoom sets the title band, a new-window
// request stays in the view, a server that is not running gives the failure toast, and a load
// that fails after the page began to arrive gives it too while one that never arrived does not.
#include "web_desktop/ui/BridgeWebViewFixture.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "support/TestSupport.h"
#include "support/ui/LoopbackFailures.h"
#include "tests/shell/ui/ShellUiSupport.h"
#include "web_desktop/ui/ZMWebViewController.h"

#include <gtk/gtk.h>

namespace {

using testing_support::BridgeWebViewFixture;
using testing_support::BrokenOffServer;
using testing_support::evaluate;
using testing_support::readJson;
using testing_support::waitForScript;
using json = nlohmann::json;

class DesktopHost : public BridgeWebViewFixture {
  protected:
    void SetUp() override {
        BridgeWebViewFixture::SetUp();
        bundle = startGateway(ZMLocalGateway::bundledDocumentRoot());
        ASSERT_TRUE(bundle);
        auto& manager = ZMDeviceManager::shareDeviceManager();
        manager.setDeviceToken("kid&one");
        manager.setAccessToken("ak one");
        auto device = std::make_shared<ZMDeviceInfo>();
        device->device_id = "NAS-4F2A";
        device->device_type = "T2";
        manager.setCurrentConnectDevice(device);
        auto account = std::make_shared<ZMCloudAccountModel>();
        account->userId = "10086";
        account->phoneNumber = "+86 138 0000";
        manager.setCloudAccountModel(account);
        // A device with the web-server socket: the host listens for its messages.
        manager.setDeviceSupportFunctionsDic(json{{"supportGlobalMode", 1}});
    }
    void TearDown() override {
        if (countedView) g_signal_handlers_disconnect_by_data(countedView, this);
        hostWindow.reset();
        BridgeWebViewFixture::TearDown();
        if (bundle) bundle->stop();
        auto& manager = ZMDeviceManager::shareDeviceManager();
        manager.setDeviceToken("");
        manager.setAccessToken("");
        manager.setCloudAccountModel(nullptr);
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE,
                     nullptr);
    }

    // Shows a host that reads `port` as the server's port.
    void showHost(std::function<uint16_t()> port) {
        host = Gtk::make_managed<ZMWebViewController>(std::move(port));
        hostWindow = std::make_unique<testing_support::TestWindow>(*host, 1280, 760);
    }
    void openDesktop() {
        const uint16_t port = bundle->port();
        showHost([port] { return port; });
        host->setWebLoadFinishedBlock([this] { ++blockRuns; });
        countLoads();
        host->requestWebPage();
        ASSERT_TRUE(testing_support::waitFor([&] { return host->finishedLoads() >= 1; }, 30));
        ASSERT_TRUE(waitForScript(web(), "document.getElementById('event-list') !== null"));
    }
    WebKitWebView* web() const { return host->webView().webView(); }
    // Counts the loads the view starts and finishes from now on.
    void countLoads() {
        countedView = web();
        g_signal_connect(countedView, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             auto* fixture = static_cast<DesktopHost*>(self);
                             if (event == WEBKIT_LOAD_STARTED) ++fixture->loadsStarted;
                             if (event == WEBKIT_LOAD_FINISHED) ++fixture->loadsEnded;
                             fixture->lastLoadEvent = g_get_monotonic_time();
                         }),
                         this);
    }
    // The request and the reload that follows it are over and the page has loaded: the reload
    // was made, every load the view started has ended, and the view no longer says it is
    // loading. WebKit can keep saying so after a reload that reached it while the first load
    // was still being set up and that never started a load of its own; three quiet seconds
    // after the last load ended tell that apart from a reload about to start.
    bool settled() const {
        if (host->reloadPending() || host->finishedLoads() < 1 || loadsStarted == 0 ||
            loadsEnded != loadsStarted) {
            return false;
        }
        return !webkit_web_view_is_loading(web()) ||
               g_get_monotonic_time() - lastLoadEvent >= 3 * G_USEC_PER_SEC;
    }
    // Waits for settled(); a timeout says which part never came.
    testing::AssertionResult waitUntilSettled() const {
        if (testing_support::waitFor([&] { return settled(); }, 30)) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
               << "reload pending " << host->reloadPending() << ", loads started " << loadsStarted
               << ", ended " << loadsEnded << ", loading " << webkit_web_view_is_loading(web())
               << ", progress " << webkit_web_view_get_estimated_load_progress(web())
               << ", finished loads " << host->finishedLoads() << ", failed loads "
               << host->failedLoads() << ", uri " << (webkit_web_view_get_uri(web()) ?: "")
               << ", document "
               << evaluate(web(),
                           "document.readyState + ' ' + performance.getEntriesByType('resource')"
                           ".filter(e => !e.responseEnd).map(e => e.name).join(' ')",
                           5)
                      .value.value_or("");
    }

    // Opens the page and waits until its page functions are there.
    void openWithPageFunctions() {
        openDesktop();
        ASSERT_TRUE(waitUntilSettled());
        ASSERT_TRUE(waitForScript(web(), "typeof window.receiveWebsocketMsg === 'function'"));
    }
    // A device socket's message, as the WebSocket manager posts it.
    static void postSocketMessage(int webType, const std::string& message) {
        NotificationCenter::defaultCenter().post(OVReceiveWebsocketMessageNotification,
                                                 {{"webType", webType}, {"message", message}});
    }

    std::unique_ptr<ZMLocalGateway> bundle;
    ZMWebViewController* host = nullptr;
    std::unique_ptr<testing_support::TestWindow> hostWindow;
    int blockRuns = 0;
    WebKitWebView* countedView = nullptr;
    int loadsStarted = 0;
    int loadsEnded = 0;
    gint64 lastLoadEvent = 0;
};

TEST_F(DesktopHost, LoadsTheDesktopPageWithTheSessionAndRunsTheFinishedBlockOnce) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"en-GB"}));
    openDesktop();
    const std::string expected =
        "http://127.0.0.1:" + std::to_string(bundle->port()) +
        "/rozo/index.html/#/desktop?kid=kid%26one&ak=ak%20one&deviceId=NAS-4F2A&userId=10086"
        "&userName=%2B86%20138%200000&deviceType=T2&isDeskApp=1&isMacOS=1";
    EXPECT_EQ(host->pageAddress(), expected);
    EXPECT_EQ(webkit_web_view_get_uri(web()), expected);
    // The page reads its query: each value arrives whole.
    EXPECT_EQ(readJson(web(), "Orvalle.query()"), (json{{"kid", "kid&one"},
                                                        {"ak", "ak one"},
                                                        {"deviceId", "NAS-4F2A"},
                                                        {"userId", "10086"},
                                                        {"userName", "+86 138 0000"},
                                                        {"deviceType", "T2"},
                                                        {"isDeskApp", "1"},
                                                        {"isMacOS", "1"}}));
    // Without the cloud's profile the header names the account by its phone number.
    EXPECT_EQ(readJson(web(), "document.getElementById('meta-account').textContent"),
              "+86 138 0000");
    // The load and the reload half a second later: the block runs once, a second after.
    ASSERT_TRUE(waitUntilSettled());
    ASSERT_TRUE(testing_support::waitFor([&] { return blockRuns > 0; }, 10));
    testing_support::spinFor(1.2);
    EXPECT_EQ(blockRuns, 1);
}

TEST_F(DesktopHost, WebSocketMessagesReachThePageFunctionsAndItsEventPanel) {
    openWithPageFunctions();
    auto& center = NotificationCenter::defaultCenter();
    center.post(OVReceiveWebsocketMessageNotification,
                {{"webType", 0}, {"message", "{\"code\":-2000}"}});
    center.post(OVReceiveWebsocketMessageNotification,
                {{"webType", 1}, {"message", "{\"event\":\"disk_mounted\",\"disk\":\"sdb1\"}"}});
    center.post(OVReceiveWebsocketMessageNotification, {{"webType", 0}, {"message", "not json"}});
    center.post(OVReceiveWebsocketMessageNotification,
                {{"webType", 2}, {"message", "{\"code\":-2000}"}});
    center.post(OVReceiveWebsocketMessageNotification,
                {{"webType", 0}, {"message", "{\"event\":\"upload_done\",\"name\":\"a\\\"b\"}"}});
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.events().length === 3"));
    // Each shows as words a person reads, never as the message's JSON.
    const json events = readJson(web(), "DesktopPage.events()");
    EXPECT_EQ(events[2]["kind"], "network");
    EXPECT_EQ(events[2]["title"], "Link to the device is open");
    EXPECT_EQ(events[2]["detail"], "Files and events come straight from the device.");
    EXPECT_EQ(events[1]["kind"], "deviceInfo");
    EXPECT_EQ(events[1]["title"], "Device notice: disk mounted");
    EXPECT_EQ(events[1]["detail"], "disk: sdb1");
    EXPECT_EQ(events[0]["kind"], "transfer");
    EXPECT_EQ(events[0]["title"], "Device notice: upload done");
    EXPECT_EQ(events[0]["detail"], "name: a\"b");
    EXPECT_EQ(readJson(web(), "document.getElementById('link-state').className"),
              "link-pill link-up");

    // Native events the other windows send show too, texts unchanged.
    host->bindTokenGetSuccess("tok\"en\\1234");
    host->openDeviceFolderWithPath("/Photos/\"Trip\" 100%", "0");
    host->windowEnterFullScreen();
    EXPECT_TRUE(host->isFullScreen());
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.events().length === 6"));
    const json more = readJson(web(), "DesktopPage.events()");
    EXPECT_EQ(more[0]["kind"], "window");
    EXPECT_EQ(more[1]["title"], "/Photos/\"Trip\" 100%");
    EXPECT_EQ(more[2]["detail"], "••••1234");
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "desktop-host-events-light-en").empty());
}

// While the device is away the link fails every few seconds: the panel keeps one entry for the
// run, with its count, drawn as a failure; the link coming back is an entry of its own.
TEST_F(DesktopHost, RepeatedLinkFailuresCollapseIntoOneFailureEntryWithACount) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"en-GB"}));
    openWithPageFunctions();
    postSocketMessage(0, "{\"code\":-2000}");
    for (int i = 0; i < 5; ++i) postSocketMessage(0, "{\"code\":-1000}");
    ASSERT_TRUE(waitForScript(web(),
                              "DesktopPage.events().length === 2 && "
                              "DesktopPage.events()[0].count === 5"));
    const json events = readJson(web(), "DesktopPage.events()");
    EXPECT_EQ(events[0]["title"], "Link to the device failed");
    EXPECT_EQ(events[0]["level"], "error");
    EXPECT_EQ(events[1]["level"], "ok");
    EXPECT_EQ(readJson(web(),
                       "document.querySelector('#event-list .event .event-count')"
                       ".textContent"),
              "×5");
    EXPECT_EQ(readJson(web(), "document.querySelector('#event-list .event').className"),
              "event event-network event-level-error");
    EXPECT_EQ(readJson(web(), "document.getElementById('link-state').className"),
              "link-pill link-down");
    testing_support::spinFor(0.3);
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "events-collapsed-failures").empty());

    postSocketMessage(0, "{\"code\":-2000}");
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.events().length === 3"));
    EXPECT_EQ(readJson(web(), "DesktopPage.events()[0].level"), "ok");
    EXPECT_EQ(readJson(web(), "DesktopPage.events()[1].count"), 5);
}

TEST_F(DesktopHost, ReloadStartsThePageAfreshAndZoomSetsTheTitleBand) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kMainWindowFactorKey, 1.25);
    openDesktop();
    ASSERT_TRUE(waitUntilSettled());
    EXPECT_EQ(host->barHeight(), 45);
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(web()), 1.25);

    evaluate(web(), "window.__marker = 7");
    const int before = host->finishedLoads();
    host->reloadWebPage();
    ASSERT_TRUE(testing_support::waitFor([&] { return host->finishedLoads() > before; }, 30));
    ASSERT_TRUE(waitForScript(web(), "document.getElementById('event-list') !== null"));
    EXPECT_EQ(evaluate(web(), "typeof window.__marker").value, "undefined");
    EXPECT_EQ(webkit_web_view_get_uri(web()), host->pageAddress());

    EXPECT_EQ(host->topBandHeight(), 45);
    UserDefaults::standardUserDefaults().removeObjectForKey(ZMFunctionTools::kMainWindowFactorKey);
}

TEST_F(DesktopHost, NewWindowRequestsLoadInTheSameView) {
    openDesktop();
    ASSERT_TRUE(waitUntilSettled());
    const std::string other =
        "http://127.0.0.1:" + std::to_string(bundle->port()) + "/rozo/index.html#/login-guide";
    evaluate(web(), "window.open(" + json(other).dump() + ", '_blank'); true");
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return std::string(webkit_web_view_get_uri(web()) ?: "") == other; }, 15));
    // No second window was made.
    EXPECT_EQ(g_list_model_get_n_items(gtk_window_get_toplevels()), 1u);
}

TEST_F(DesktopHost, AServerThatIsNotRunningShowsTheFailureToastAndStillRunsTheBlock) {
    // No server: nothing is loaded; the failure toast shows and the block still runs.
    showHost([] { return uint16_t{0}; });
    host->setWebLoadFinishedBlock([this] { ++blockRuns; });
    host->requestWebPage();
    ASSERT_TRUE(testing_support::waitFor([&] { return host->toastView() != nullptr; }, 5));
    EXPECT_EQ(host->lastToastMessage(),
              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error"));
    EXPECT_EQ(host->lastToastOffset(), 120);
    EXPECT_EQ(host->pageAddress(), "");
    ASSERT_NE(host->unavailableView(), nullptr);
    EXPECT_EQ(host->unavailableView()->title(),
              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(
                  "page_unavailable_title"));
    ASSERT_TRUE(testing_support::waitFor([&] { return blockRuns == 1; }, 5));
}

TEST_F(DesktopHost, AFailureBeforeThePageArrivesDoesNothing) {
    // Nothing listens on the port: the load fails before it commits. Neither the toast nor the
    // finished block follow, and the view shows no error page of WebKit's own.
    testing_support::ManualClockScope clock;
    const testing_support::RefusingPort refusing;
    const uint16_t port = refusing.port();
    ASSERT_NE(port, 0);
    showHost([port] { return port; });
    host->setWebLoadFinishedBlock([this] { ++blockRuns; });
    host->requestWebPage();
    ASSERT_TRUE(testing_support::waitFor([&] { return host->loadsThatNeverArrived() >= 1; }, 30));
    clock.advance(ZMWebViewController::kReloadDelay);  // the reload after the request
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return !host->reloadPending() && !webkit_web_view_is_loading(web()); }, 30));
    clock.advance(ZMWebViewController::kLoadFinishedDelay + 1);
    testing_support::spinFor(0.2);
    EXPECT_EQ(host->toastView(), nullptr);
    EXPECT_EQ(host->failedLoads(), 0);
    EXPECT_EQ(host->finishedLoads(), 0);
    EXPECT_EQ(blockRuns, 0);
    EXPECT_FALSE(waitForScript(web(), "document.body && document.body.innerText.length > 0", 0.3));
}

TEST_F(DesktopHost, AFailureAfterThePageBeganToArriveShowsTheToastAndRunsTheBlock) {
    testing_support::ManualClockScope clock;
    BrokenOffServer server;
    ASSERT_NE(server.port(), 0);
    const uint16_t port = server.port();
    showHost([port] { return port; });
    host->setWebLoadFinishedBlock([this] { ++blockRuns; });
    host->requestWebPage();
    // The start of the page is there; then the connection breaks.
    ASSERT_TRUE(waitForScript(
        web(), "document.body && document.body.innerText.indexOf('start of a page') >= 0", 30));
    EXPECT_EQ(host->toastView(), nullptr);
    server.hangUp();
    ASSERT_TRUE(testing_support::waitFor([&] { return host->failedLoads() >= 1; }, 30));
    ASSERT_NE(host->toastView(), nullptr);
    EXPECT_EQ(host->lastToastMessage(),
              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error"));
    EXPECT_EQ(host->lastToastOffset(), 120);
    EXPECT_EQ(host->finishedLoads(), 0);
    EXPECT_EQ(host->loadsThatNeverArrived(), 0);
    testing_support::spinFor(0.3);
    EXPECT_TRUE(shell_ui_test::saveScreenshot(*host, "desktop-host-load-broke-off"));
    // What arrived stays in the view; the block runs once, a second after the failure.
    EXPECT_TRUE(waitForScript(web(), "document.body.innerText.indexOf('start of a page') >= 0"));
    EXPECT_EQ(blockRuns, 0);
    clock.advance(ZMWebViewController::kLoadFinishedDelay);
    ASSERT_TRUE(testing_support::waitFor([&] { return blockRuns == 1; }, 5));
}

TEST_F(DesktopHost, ALoadThatNeverEndsIsStoppedAfterAMinuteAndTakesTheFailureRoad) {
    testing_support::ManualClockScope clock;
    testing_support::SilentServer server;
    ASSERT_NE(server.port(), 0);
    const uint16_t port = server.port();
    showHost([port] { return port; });
    host->setWebLoadFinishedBlock([this] { ++blockRuns; });
    countLoads();
    host->requestWebPage();
    ASSERT_TRUE(testing_support::waitFor([&] { return loadsStarted >= 1; }, 30));
    ASSERT_TRUE(testing_support::waitFor([&] { return server.connections() >= 1; }, 30));
    // The reload half a second after the request starts the minute again.
    clock.advance(ZMWebViewController::kReloadDelay);
    testing_support::spinFor(0.5);
    clock.advance(59.4);
    testing_support::spinFor(0.3);
    EXPECT_EQ(host->failedLoads(), 0);
    EXPECT_EQ(host->toastView(), nullptr);
    clock.advance(1.0);
    ASSERT_TRUE(testing_support::waitFor([&] { return host->failedLoads() == 1; }, 5));
    ASSERT_NE(host->toastView(), nullptr);
    EXPECT_EQ(host->lastToastMessage(),
              ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error"));
    // The load was stopped: every load the view started has ended.
    EXPECT_TRUE(testing_support::waitFor([&] { return loadsEnded == loadsStarted; }, 5));
    EXPECT_EQ(blockRuns, 0);
    clock.advance(ZMWebViewController::kLoadFinishedDelay);
    ASSERT_TRUE(testing_support::waitFor([&] { return blockRuns == 1; }, 5));
    EXPECT_EQ(host->finishedLoads(), 0);
    EXPECT_EQ(host->loadsThatNeverArrived(), 0);
}

TEST_F(DesktopHost, DarkSchemeInSimplifiedChinese) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   json::array({"zh-Hans-CN"}));
    // Messages posted before the reload that follows the first load would go with that load.
    openWithPageFunctions();
    ASSERT_TRUE(waitForScript(web(), "document.documentElement.lang === 'zh-Hans'"));
    auto& center = NotificationCenter::defaultCenter();
    center.post(OVReceiveWebsocketMessageNotification,
                {{"webType", 0}, {"message", "{\"code\":-2000}"}});
    center.post(OVReceiveWebsocketMessageNotification,
                {{"webType", 1}, {"message", "{\"event\":\"disk_mounted\",\"disk\":\"sdb1\"}"}});
    ASSERT_TRUE(waitForScript(web(), "DesktopPage.events().length === 2"))
        << readJson(web(), "DesktopPage.events()").dump();
    testing_support::spinFor(0.3);
    EXPECT_FALSE(testing_support::saveScreenshot(web(), "desktop-host-events-dark-zh").empty());
}

}  // namespace
