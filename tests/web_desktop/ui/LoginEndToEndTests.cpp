// Signing in end to end under Xvfb against the simulator, with the program's own services: the
// real login form is filled in and sent, the account's devices are listed, the chosen device's
// login opens the desktop page, whose host starts the transfer module; its link check finds the
// device and opens the device's WebSockets, and what the device pushes on them shows in the
// page's event panel. Ctrl+R reloads that page. Screenshots of the steps go to
// build/screenshots/.
#include "app/ProgramServices.h"
#include "services/ZMDeviceManager.h"
#include "sim/SimDemoDevice.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "support/ui/WebViewHarness.h"
#include "tests/app/AppRun.h"
#include "tests/web_desktop/ui/PageStages.h"
#include "web_desktop/ui/WebKitPageView.h"
#include "web_desktop/ui/ZMMainLoginViewController.h"
#include "web_desktop/ui/ZMWebViewController.h"

#include <gtkmm/settings.h>

namespace {

using shell_ui_test::AppRun;
using shell_ui_test::E;
using shell_ui_test::pause;

using page_stages::bridgeOf;
using page_stages::desktopHostOf;
using page_stages::PageProbe;
using page_stages::run;
using page_stages::shoot;

// What the device pushes, and the event panel's device entries as "kind:event name", sorted.
constexpr const char* kWebServerPush = R"({"event":"disk.scrub","state":"finished","errors":0})";
constexpr const char* kSubscriptionPush = R"({"event":"device.online","deviceId":"sim-dev-001"})";
constexpr const char* kPanelKinds =
    "Array.prototype.map.call(document.querySelectorAll('#event-list .event'), function (e) {"
    "  return e.dataset.kind + ':' + (e.dataset.event || ''); }).filter(function (x) { return "
    "x.indexOf('disk.') > 0 || "
    "x.indexOf('device.') > 0; }).sort().join(' ')";

TEST(LoginEndToEnd, SignInChooseTheDeviceAndReachTheDesktop) {
    sim::Simulator simulator;
    ASSERT_TRUE(simulator.start());
    simulator.pointBuildSettingsAtCloud();
    sim::SimDemoDevice demo(simulator);
    sim::SimLoginServices& login = demo.login();
    sim::SimDeviceSockets& sockets = demo.sockets();
    login.setDemo(true);
    // The transfer module, the WebSocket manager and the rest, as the program installs them.
    orvalle::installProgramServices();

    AppRun app;
    PageProbe probe;
    auto loginView = [&app]() -> WKJSWebView* {
        auto window = app.window(E::Login);
        return window ? bridgeOf(window->pageHost()) : nullptr;
    };
    auto desktopView = [&app]() -> WKJSWebView* {
        ZMWebViewController* host = desktopHostOf(app.window(E::Main));
        return host ? &host->webView() : nullptr;
    };
    std::string desktopUri;
    bool reloadConsumed = false;

    std::vector<std::function<bool()>> stages = {
        [&] {
            auto window = app.window(E::Login);
            return window && window->isVisible() &&
                   dynamic_cast<ZMMainLoginViewController*>(window->pageHost()) != nullptr;
        },
        // The demo cloud fills in its account once the page has asked for language and version.
        probe.until(loginView, "document.body.dataset.loginReady || ''", "1"),
        probe.until(loginView, "document.getElementById('login-account').value",
                    login.account().account),
        pause(0.5), shoot(loginView, "login-form"),
        [] {
            Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
            return true;
        },
        pause(0.6), shoot(loginView, "login-form-dark"),
        [] {
            Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;
            return true;
        },
        // A wrong password first: the cloud's refusal is shown and the form stays.
        [&] {
            run(loginView(),
                "(function(){var p=document.getElementById('login-password');"
                "p.value='not-it';p.dispatchEvent(new Event('input'));"
                "document.getElementById('login-submit').click();})()");
            return true;
        },
        probe.until(loginView, "document.getElementById('login-error') ? 'shown' : ''", "shown"),
        // Then the right one, typed as a person would.
        [&] {
            run(loginView(),
                "(function(){var p=document.getElementById('login-password');"
                "p.value='" +
                    login.account().password +
                    "';p.dispatchEvent(new Event('input'));"
                    "document.getElementById('login-submit').click();})()");
            return true;
        },
        probe.until(loginView, "document.body.dataset.loginStep", "devices"),
        probe.until(loginView,
                    "document.querySelectorAll('.device-row[data-device-id=\"sim-dev-001\"]')"
                    ".length + ''",
                    "1"),
        pause(0.4), shoot(loginView, "login-device-choice"),
        [&] {
            run(loginView(),
                "document.querySelector('.device-row[data-device-id=\"sim-dev-001\"] "
                ".device-connect').click()");
            return true;
        },
        // The device login switches to the desktop window, whose page loads its route.
        [&] {
            auto main = app.window(E::Main);
            ZMWebViewController* host = desktopHostOf(main);
            return main && main->isVisible() && host && host->finishedLoads() > 0 &&
                   !app.window(E::Login);
        },
        probe.until(desktopView, "document.body.dataset.route", "/desktop"),
        [&] {
            const char* uri =
                webkit_web_view_get_uri(desktopHostOf(app.window(E::Main))->webView().webView());
            desktopUri = uri ? uri : "";
            return true;
        },
        pause(0.5), shoot(desktopView, "desktop-page"),
        // The desktop host started the transfer module; its link check found the device on this
        // network and opened both device sockets, each greeted with the program's hello.
        [&] {
            auto web = sockets.latest(sim::SimSocketKind::WebServer);
            auto info = sockets.latest(sim::SimSocketKind::Subscription);
            return web && web->open && !web->texts.empty() && info && info->open &&
                   !info->texts.empty();
        },
        // What the device pushes on either socket reaches the page function of that socket and
        // shows in the event panel, under that socket's kind.
        [&] {
            EXPECT_TRUE(sockets.pushText(sim::SimSocketKind::WebServer, kWebServerPush));
            EXPECT_TRUE(sockets.pushText(sim::SimSocketKind::Subscription, kSubscriptionPush));
            return true;
        },
        probe.until(desktopView, kPanelKinds, "deviceInfo:device.online websocket:disk.scrub"),
        // The device's messages show the link is up, whether or not the page was there to hear
        // the socket's opening notice.
        probe.until(desktopView, "document.getElementById('link-state').className",
                    "link-pill link-up"),
        pause(0.5), shoot(desktopView, "desktop-websocket-push"),
        // Ctrl+R reloads the desktop page: a mark left in the page is gone afterwards.
        [&] {
            run(desktopView(), "window.__beforeReload = 'yes'");
            return true;
        },
        probe.until(desktopView, "window.__beforeReload || ''", "yes"),
        [&] {
            auto main = app.window(E::Main);
            reloadConsumed = app.platform->keyPressed(GDK_KEY_r, Gdk::ModifierType::CONTROL_MASK,
                                                      &main->gtkWindow());
            return true;
        },
        probe.until(desktopView,
                    "(window.__beforeReload || 'gone') + (document.body.dataset.route || '')",
                    "gone/desktop"),
        [&] {
            app.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(app.run(stages, 90), 0);

    // The device the page chose is the program's device now, with the token the cloud issued.
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    ASSERT_TRUE(manager.currentConnectDevice());
    EXPECT_EQ(manager.currentConnectDevice()->device_id, sim::SimDeviceServices::kDeviceId);
    EXPECT_EQ(manager.deviceToken(), login.account().deviceToken);
    EXPECT_EQ(manager.accessToken(), login.account().accessToken);
    // The page's own calls went through the gateway to the cloud: two sign-ins, one device token.
    EXPECT_EQ(simulator.cloud().requestCount(sim::SimLoginServices::kSignInPath), 2u);
    EXPECT_EQ(simulator.cloud().requestCount(sim::SimLoginServices::kDeviceTokenPath), 1u);
    EXPECT_NE(desktopUri.find("#/desktop"), std::string::npos) << desktopUri;
    EXPECT_TRUE(reloadConsumed);
    // The web-server socket went to the device's web-server port with the device token in its
    // hello; the subscription socket carried the token in its address and a signed hello.
    auto web = sockets.latest(sim::SimSocketKind::WebServer);
    ASSERT_TRUE(web && !web->texts.empty());
    auto hello = nlohmann::ordered_json::parse(web->texts.front(), nullptr, false);
    EXPECT_EQ(hello.value("kid", ""), login.account().deviceToken);
    auto info = sockets.latest(sim::SimSocketKind::Subscription);
    ASSERT_TRUE(info && !info->texts.empty());
    EXPECT_EQ(info->queryItem("kid"), login.account().deviceToken);
    EXPECT_TRUE(sim::SimDeviceSockets::subscriptionHelloIsValid(info->texts.front(),
                                                                sim::SimDeviceServices::kDeviceId));
}

// A device without the web-server socket still has its subscription socket, whose port the
// program learns only after the desktop page's host exists: what the device pushes there reaches
// the page all the same.
TEST(LoginEndToEnd, ADeviceWithOnlyTheSubscriptionSocketStillReachesThePage) {
    sim::Simulator simulator;
    ASSERT_TRUE(simulator.start());
    simulator.pointBuildSettingsAtCloud();
    sim::SimDemoDevice demo(simulator);
    demo.device().setData(sim::SimDeviceServices::Endpoint::Functions,
                          {{"func", {{"newUploadMode", 1}}}});
    // The page signs in and opens the device by itself.
    demo.login().setDemo(true);
    demo.login().setAutoSignIn(true);
    orvalle::installProgramServices();

    AppRun app;
    PageProbe probe;
    auto desktopView = [&app]() -> WKJSWebView* {
        ZMWebViewController* host = desktopHostOf(app.window(E::Main));
        return host ? &host->webView() : nullptr;
    };
    auto& sockets = demo.sockets();
    std::vector<std::function<bool()>> stages = {
        probe.until(desktopView, "document.body.dataset.route", "/desktop"),
        [&] {
            auto info = sockets.latest(sim::SimSocketKind::Subscription);
            return info && info->open && !info->texts.empty();
        },
        probe.until(desktopView, "typeof window.receiveDeviceInfosocketMsg", "function"),
        [&] { return sockets.pushText(sim::SimSocketKind::Subscription, kSubscriptionPush); },
        probe.until(desktopView, kPanelKinds, "deviceInfo:device.online"),
        [&] {
            app.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(app.run(stages, 90), 0);
    EXPECT_EQ(sockets.acceptedCount(sim::SimSocketKind::WebServer), 0u);
}

}  // namespace
