// The desktop page's session in the running program under Xvfb: a log-out sent from the desktop
// page tears the session down in order (the device's sockets, the engine's server and the
// tunnel, the transfer module, then the device manager's session when the main window goes)
// and ends in the login window, a second log-out meanwhile only being told one is under way.
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "support/TestSupport.h"
#include "tests/app/AppRun.h"
#include "tests/shell/ui/ShellUiSupport.h"
#include "transfers/TransmitFixture.h"
#include "web_desktop/ui/ZMWebViewController.h"

#include <mutex>

namespace {

using shell_ui_test::AppRun;
using shell_ui_test::E;
using json = nlohmann::ordered_json;

// The transfer manager's platform, noting the teardown's steps and whether the device was still
// recorded when the tunnel went.
class SessionPlatform final : public transfers_test::FakePlatform {
  public:
    void closeNgWebsocket() override {
        FakePlatform::closeNgWebsocket();
        note("sockets closed");
    }
    void ppcDestoryHttpServer() override {
        // An engine that takes its time to stop (on the transfer manager's own thread): the
        // page hears about a second log-out while the first is still under way.
        g_usleep(G_USEC_PER_SEC);
        FakePlatform::ppcDestoryHttpServer();
        note("engine server destroyed");
    }
    void stopNormalTunnelNeedResetPort(bool reset) override {
        FakePlatform::stopNormalTunnelNeedResetPort(reset);
        auto device = ZMDeviceManager::shareDeviceManager().currentConnectDevice();
        note(std::string("tunnel stopped, device ") + (device ? device->device_id : "(none)"));
    }
    std::vector<std::string> journal() {
        std::lock_guard<std::mutex> lock(journalMutex_);
        return journal_;
    }

  private:
    void note(const std::string& step) {
        std::lock_guard<std::mutex> lock(journalMutex_);
        journal_.push_back(step);
    }
    std::mutex journalMutex_;
    std::vector<std::string> journal_;
};

ZMWebViewController* desktopHostOf(const std::shared_ptr<GtkPageWindowController>& window) {
    return window ? dynamic_cast<ZMWebViewController*>(window->contentHost()) : nullptr;
}

// Asks the page a question (a script whose value is text) until it answers `expected`.
std::function<bool()> pageSays(std::function<WKJSWebView*()> view, std::string script,
                               std::string expected) {
    auto answer = std::make_shared<std::string>();
    auto pending = std::make_shared<bool>(false);
    return [=] {
        if (*answer == expected) return true;
        WKJSWebView* target = view();
        if (target && !*pending) {
            *pending = true;
            target->wk_evaluateJavaScript(
                script, [answer, pending](const std::optional<std::string>& result,
                                          const std::optional<std::string>&) {
                    *pending = false;
                    *answer = result.value_or("");
                });
        }
        return false;
    };
}

TEST(DesktopSession, LogOutTearsTheSessionDownInOrderAndOpensTheLoginWindow) {
    auto platform = std::make_shared<SessionPlatform>();
    platform->lanAnswer.store(true);
    auto transfers = ZMNetWorkTransmitManager::create(platform);
    ZMFunctionTools::setTransferLinkServices(transfers);
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();

    AppRun app;
    auto desktopView = [&app]() -> WKJSWebView* {
        ZMWebViewController* host = desktopHostOf(app.window(E::Main));
        return host ? &host->webView() : nullptr;
    };
    std::vector<std::string> atLogOut;
    std::vector<std::function<bool()>> stages = {
        [&] { return app.loginPageShown(); },
        // Signed in to a device on this network, as the login page leaves it.
        [&] {
            transfers_test::chooseTestDevice();
            manager.setDeviceSupportFunctionsDic(json{{"supportGlobalMode", 1}});
            app.app->delegate()->showWindowWithType(2);
            return true;
        },
        [&] {
            ZMWebViewController* host = desktopHostOf(app.window(E::Main));
            return host && host->finishedLoads() > 0 && transfers->transmitModuleIsStart() &&
                   transfers->linkCheckPasses() > 0;
        },
        pageSays(desktopView, "typeof window.Native.sendRequest", "function"),
        [&] {
            atLogOut = platform->journal();
            // Two log-outs, as a person clicking twice: the second is told one is under way.
            desktopView()->wk_evaluateJavaScript(
                "window.Native.sendRequest(JSON.stringify({webType: 1, cmd: 8, requestInfo: {}}),"
                " function (r) { window.firstLogOut = r; });"
                "window.Native.sendRequest(JSON.stringify({webType: 1, cmd: 101, requestInfo: {}}),"
                " function (r) { window.Native.sendRequest(JSON.stringify({webType: 1, cmd: 3000,"
                " requestInfo: {secondLogOut: r}})); }); true");
            return true;
        },
        [&] {
            return app.app->delegate()->currentWindowType() == 1 && !app.window(E::Main) &&
                   !manager.currentConnectDevice() && app.loginPageShown();
        },
        [&] {
            app.app->terminate();
            return true;
        },
    };
    app.run(stages, 90);

    EXPECT_TRUE(atLogOut.empty()) << "nothing was torn down before the log-out";
    // The desktop page's host tears down again when it goes; by then nothing is left but the
    // sockets' closing.
    std::vector<std::string> journal = platform->journal();
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 3),
              (std::vector<std::string>{"sockets closed", "engine server destroyed",
                                        "tunnel stopped, device dev-1"}));
    // The second log-out was answered at once, while the first was still under way; the page
    // wrote what it got into the page log.
    const std::string pageLog =
        testing_support::readLogFile(ZMSDKTools::appLogPath() + "/HttpRequstLog.txt");
    EXPECT_NE(
        pageLog.find(
            R"(\"cmd\":101,\"responseInfo\":{\"error_code\":0,\"message\":\"\",\"data\":{}})"),
        std::string::npos)
        << pageLog;
    EXPECT_FALSE(transfers->transmitModuleIsStart());
    EXPECT_EQ(platform->destroys, 1) << "one teardown for the two log-outs";
    EXPECT_FALSE(manager.currentConnectDetailDevice());
    EXPECT_FALSE(manager.deviceSupportFunctionsDic());
    ZMFunctionTools::setTransferLinkServices(nullptr);
}

}  // namespace
