// The desktop page end to end under Xvfb against the simulated demo device, driven as a person
// drives it (real clicks and keys in the pages, nothing called on the page's functions): sign in,
// browse the user's own space, change a setting, and find it again after the program starts
// anew. Screenshots of the steps go to build/screenshots/.
#include "app/ProgramServices.h"
#include "platform/UserDefaults.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimDemoFiles.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "support/ui/PageStages.h"
#include "tests/app/AppRun.h"
#include "web_desktop/ui/WebKitPageView.h"
#include "web_desktop/ui/ZMWebViewController.h"

#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

namespace {

using shell_ui_test::AppRun;
using shell_ui_test::E;
using shell_ui_test::pause;
using testing_support::PageStages;

WKJSWebView* bridgeOf(ShellPageHost* host) {
    auto* view = host ? dynamic_cast<WebKitPageView*>(host->pageView()) : nullptr;
    return view ? &view->bridgeView() : nullptr;
}

// The demo as a person meets it: the account, its device and the device's own files.
class DesktopEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(simulator.start());
        simulator.pointBuildSettingsAtCloud();
        demo = std::make_unique<sim::SimDemoDevice>(simulator);
        demo->login().setDemo(true);
        filesRoot = testing_support::sandboxRoot() + "/device-files";
        ASSERT_TRUE(sim::SimDemoFiles::populate(filesRoot));
        files = std::make_unique<sim::SimFileService>(simulator.device(), filesRoot);
        orvalle::installProgramServices();
    }

    std::function<WKJSWebView*()> loginView(AppRun& app) {
        return [&app]() -> WKJSWebView* {
            auto window = app.window(E::Login);
            return window ? bridgeOf(window->pageHost()) : nullptr;
        };
    }
    std::function<WKJSWebView*()> desktopView(AppRun& app) {
        return [&app]() -> WKJSWebView* {
            auto window = app.window(E::Main);
            auto* host =
                window ? dynamic_cast<ZMWebViewController*>(window->contentHost()) : nullptr;
            return host ? &host->webView() : nullptr;
        };
    }

    // Runs the program: signs in with the demo account the login form offers, opens its
    // device, takes the stages `onDesktop` makes for the desktop page, and quits.
    int runSignedIn(
        const std::function<std::vector<std::function<bool()>>(AppRun&, PageStages&)>& onDesktop) {
        AppRun app;
        PageStages login(loginView(app));
        PageStages page(desktopView(app));
        std::vector<std::function<bool()>> stages = {
            login.until("document.body.dataset.loginReady || ''", "1"),
            login.click("#login-submit"), login.until("document.body.dataset.loginStep", "devices"),
            login.click(".device-row[data-device-id=\"sim-dev-001\"] .device-connect")};
        for (auto& stage : onDesktop(app, page)) stages.push_back(std::move(stage));
        stages.push_back([&] {
            app.app->terminate();
            return true;
        });
        stages.push_back(pause(30));
        return app.run(stages, 90);
    }

    // Until the desktop page shows folder `path` whole.
    static std::function<bool()> showsFolder(PageStages& page, const std::string& path) {
        return page.until(
            "(function(){var f = window.DesktopPage && DesktopPage.files();"
            "return f && f.path === " +
                nlohmann::json(path).dump() +
                " && f.state === 'ready' && f.loaded === f.total ? 'yes' : '';})()",
            "yes");
    }

    static std::string row(const std::string& name) {
        return ".file-row[data-name=" + nlohmann::json(name).dump() + "]";
    }

    sim::Simulator simulator;
    std::unique_ptr<sim::SimDemoDevice> demo;
    std::string filesRoot;
    std::unique_ptr<sim::SimFileService> files;
};

TEST_F(DesktopEndToEnd, SignInBrowseChangeASettingAndFindItAfterARestart) {
    const std::string home = sim::SimDemoFiles::kUserSpace;
    EXPECT_EQ(runSignedIn([&](AppRun&, PageStages& page) -> std::vector<std::function<bool()>> {
                  return {
                      // The desktop opens in the user's own space, named by the device's name.
                      showsFolder(page, home),
                      page.until("document.getElementById('meta-device').textContent", "Study NAS"),
                      page.until("document.getElementById('meta-account').textContent",
                                 demo->login().account().nickName),
                      page.doubleClick(row("Documents")),
                      showsFolder(page, home + "/Documents"),
                      page.click(row("Welcome.pdf")),
                      page.until("DesktopPage.files().selected.join()", "Welcome.pdf"),
                      pause(0.3),
                      page.shoot("end-to-end-documents"),
                      // The language, chosen with the keyboard in the settings.
                      page.click("#nav-settings"),
                      page.until("document.getElementById('settings-view').dataset.loaded", "1"),
                      page.click("#setting-language"),
                      pause(0.3),
                      page.press(GDK_KEY_Down),
                      page.press(GDK_KEY_Down),
                      page.press(GDK_KEY_Return),
                      page.until("document.documentElement.lang", "zh-Hans"),
                      pause(0.3),
                      page.shoot("end-to-end-settings-zh"),
                  };
              }),
              0);
    // The choice is in the preferences file the next start reads.
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    std::ifstream stored(testing_support::sandboxRoot() + "/config/Orvalle/preferences.json");
    std::stringstream text;
    text << stored.rdbuf();
    EXPECT_NE(text.str().find("zh-Hans"), std::string::npos) << text.str();

    // Started anew, the program shows the desktop in the language chosen.
    EXPECT_EQ(runSignedIn([&](AppRun&, PageStages& page) -> std::vector<std::function<bool()>> {
                  return {showsFolder(page, home),
                          page.until("document.documentElement.lang", "zh-Hans"),
                          page.until("document.getElementById('nav-files').textContent", "文件")};
              }),
              0);
}

}  // namespace
