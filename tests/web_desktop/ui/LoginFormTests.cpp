// The login form as a person uses it under Xvfb, with the real pointer and keyboard (the X
// server's test extension) against the simulator: what is being typed keeps its field, its focus
// and its caret when the devices on this network are reported (the form is updated, not made
// anew); a refused password gives the focus back to the password field with its text selected;
// "Use another account" starts from an empty password. The device chooser keeps a long device
// name readable at the window's narrowest width (cut with its whole text on hover, the type and
// identifier on one line), in English and in Chinese.
#include "app/ProgramServices.h"
#include "platform/BuildSettings.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimLanResponder.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "support/ui/WebViewHarness.h"
#include "support/ui/XTestPointer.h"
#include "tests/app/AppRun.h"
#include "web_desktop/ui/WebKitPageView.h"
#include "web_desktop/ui/ZMMainLoginViewController.h"

#include <gdk/gdkkeysyms.h>

namespace {

using shell_ui_test::AppRun;
using shell_ui_test::E;
using shell_ui_test::pause;

// Asks the login page a question until it gives the expected answer (a stage of the run).
class Probe {
  public:
    explicit Probe(AppRun& app) : app_(app) {}

    WKJSWebView* view() const {
        auto window = app_.window(E::Login);
        auto* host = window ? window->pageHost() : nullptr;
        auto* page = host ? dynamic_cast<WebKitPageView*>(host->pageView()) : nullptr;
        return page ? &page->bridgeView() : nullptr;
    }
    std::function<bool()> until(std::string script, std::string expected) {
        auto state = state_;
        return [this, state, script, expected] {
            if (state->answer == expected) {
                state->answer.clear();
                return true;
            }
            if (view() && !state->pending) {
                state->pending = true;
                view()->wk_evaluateJavaScript(script, [state](const std::optional<std::string>& r,
                                                              const std::optional<std::string>&) {
                    state->pending = false;
                    state->answer = r.value_or("");
                });
            }
            return false;
        };
    }
    // Reads a value once into `out` (a stage).
    std::function<bool()> read(std::string script, std::string* out) {
        auto state = std::make_shared<int>(0);
        return [this, state, script, out] {
            if (*state == 2) return true;
            if (*state == 0 && view()) {
                *state = 1;
                view()->wk_evaluateJavaScript(script,
                                              [state, out](const std::optional<std::string>& r,
                                                           const std::optional<std::string>&) {
                                                  *out = r.value_or("");
                                                  *state = 2;
                                              });
            }
            return false;
        };
    }

  private:
    struct State {
        bool pending = false;
        std::string answer;
    };
    AppRun& app_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The centre of an element of the page, in the page view's coordinates ("x y").
std::string centreOf(const std::string& selector) {
    return "(function(){var r=document.querySelector('" + selector +
           "').getBoundingClientRect();return Math.round(r.left+r.width/2)+' '+"
           "Math.round(r.top+r.height/2);})()";
}

// Clicks the point "x y" of the login page with the real pointer.
bool clickAt(Probe& probe, const std::string& point) {
    WKJSWebView* view = probe.view();
    if (!view || point.empty()) return false;
    testing_support::XPointer pointer(view->widget());
    if (!pointer.available()) return false;
    const size_t space = point.find(' ');
    pointer.click(std::stod(point.substr(0, space)), std::stod(point.substr(space + 1)));
    return true;
}

// The login window shows once its page has loaded (its callback runs on the manual clock).
std::function<bool()> loginWindowUp(AppRun& app, testing_support::ManualClockScope& clock) {
    return [&app, &clock] {
        auto login = app.window(E::Login);
        if (!login || !login->pageHost() || !login->pageHost()->pageHasLoaded()) return false;
        clock.advance(ZMMainLoginViewController::kLoadFinishedDelay);
        return login->isVisible();
    };
}

TEST(LoginForm, TypingSurvivesTheNetworkReplyAndARefusedPasswordGetsTheFocusBack) {
    testing_support::ManualClockScope clock;
    sim::Simulator simulator;
    ASSERT_TRUE(simulator.start());
    simulator.pointBuildSettingsAtCloud();
    sim::SimDemoDevice demo(simulator);
    demo.login().setDemo(true);
    // The device answers the search for devices on this network (which ends on the clock).
    SimLanResponder lan(0);
    ASSERT_NE(lan.port(), 0);
    lan.addDevice(sim::SimDeviceServices::kDeviceId, "127.0.0.1");
    BuildSettings settings = BuildSettings::shared();
    settings.lanProbeTargets = {lan.target()};
    BuildSettings::replaceSharedForTesting(settings);
    orvalle::installProgramServices();
    AppRun app;
    Probe probe(app);
    std::string point, afterReply, afterRefusal, afterBack;
    std::unique_ptr<testing_support::XKeyboard> keys;
    auto keyboard = [&]() -> testing_support::XKeyboard& {
        if (!keys) keys = std::make_unique<testing_support::XKeyboard>(probe.view()->widget());
        return *keys;
    };
    std::vector<std::function<bool()>> stages = {
        loginWindowUp(app, clock),
        // The demo account is filled in; the devices on this network have not answered yet
        // (their search window runs on the program's clock).
        probe.until("document.body.dataset.loginReady || ''", "1"),
        probe.until("document.body.dataset.nearbyChecked || 'no'", "no"),
        probe.until("window.__form = document.getElementById('login-form'); "
                    "window.__password = document.getElementById('login-password'); 'kept'",
                    "kept"),
        // The person clicks into the password field and starts typing a new one...
        probe.read(centreOf("#login-password"), &point),
        [&] {
            EXPECT_TRUE(clickAt(probe, point)) << "needs an X server with the test extension";
            return true;
        },
        probe.until("document.activeElement && document.activeElement.id", "login-password"),
        [&] {
            keyboard().press(GDK_KEY_a, GDK_CONTROL_MASK);  // selects what the demo filled in
            keyboard().type("not-");
            return true;
        },
        probe.until("document.getElementById('login-password').value", "not-"),
        // ... when the search for devices on this network ends and the page hears of it ...
        [&] {
            clock.advance(2.0);
            return true;
        },
        probe.until("document.body.dataset.nearbyChecked || 'no'", "1"),
        // ... and types on: the same field, with the focus and every key.
        [&] {
            keyboard().type("it");
            return true;
        },
        probe.until("document.getElementById('login-password').value", "not-it"),
        probe.read("[document.getElementById('login-form') === window.__form,"
                   " document.getElementById('login-password') === window.__password,"
                   " document.activeElement === window.__password].join(' ')",
                   &afterReply),
        // Enter sends the wrong password: refused, and the field has the focus back, selected.
        [&] {
            keyboard().press(GDK_KEY_Return);
            return true;
        },
        probe.until("document.getElementById('login-error') ? 'shown' : ''", "shown"),
        probe.read("(function(){var p=document.activeElement;return p.id+' '+p.selectionStart+' '+"
                   "p.selectionEnd+' '+p.value.length;})()",
                   &afterRefusal),
        // Typing replaces the selection: the right password goes in at once.
        [&] {
            keyboard().type(demo.login().account().password);
            keyboard().press(GDK_KEY_Return);
            return true;
        },
        probe.until("document.body.dataset.loginStep", "devices"),
        // The device the search found is marked as on this network.
        probe.until("document.querySelectorAll('.device-row .tag-ok').length > 0 ? 'found' : ''",
                    "found"),
        // Another account: the old password is gone, the account field has the focus.
        probe.read(centreOf(".login-back"), &point),
        [&] {
            EXPECT_TRUE(clickAt(probe, point));
            return true;
        },
        probe.until("document.body.dataset.loginStep", "account"),
        probe.read("[document.getElementById('login-password').value === '',"
                   " document.getElementById('login-account').value,"
                   " document.activeElement.id].join(' ')",
                   &afterBack),
        [&] {
            app.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(app.run(stages, 90), 0);
    EXPECT_EQ(afterReply, "true true true");
    EXPECT_EQ(afterRefusal, "login-password 0 6 6");
    EXPECT_EQ(afterBack, "true " + demo.login().account().account + " login-account");
    EXPECT_EQ(simulator.cloud().requestCount(sim::SimLoginServices::kSignInPath), 2u);
}

// A device whose name does not fit: the chooser at the window's narrowest width.
void deviceChooserWithALongName(const std::string& language) {
    testing_support::ManualClockScope clock;
    sim::Simulator simulator;
    ASSERT_TRUE(simulator.start());
    simulator.pointBuildSettingsAtCloud();
    sim::SimDeviceServices device(simulator);
    sim::SimLoginServices::Account account;
    account.devices = nlohmann::json::array(
        {{{"deviceId", "sim-dev-001"},
          {"deviceName", language == "zh" ? "书房里的网络存储（全家照片与备份）"
                                          : "Study NAS in the upstairs office (family backups)"},
          {"deviceType", "N2"},
          {"connectType", 0},
          {"online", 1}}});
    sim::SimLoginServices login(simulator, device, account);
    login.setDemo(true);
    AppRun app;
    Probe probe(app);
    std::string point, layout;
    std::vector<std::function<bool()>> stages = {
        loginWindowUp(app, clock),
        probe.until("document.body.dataset.loginReady || ''", "1"),
        probe.read(centreOf("#login-submit"), &point),
        [&] {
            EXPECT_TRUE(clickAt(probe, point)) << "needs an X server with the test extension";
            return true;
        },
        probe.until("document.body.dataset.loginStep", "devices"),
        [&] {
            // As narrow as the window goes.
            app.window(E::Login)->gtkWindow().set_default_size(1, 640);
            return true;
        },
        pause(1.0),
        probe.read(
            "(function(){var row=document.querySelector('.device-row');"
            "var name=row.querySelector('.device-name'), meta=row.querySelector('.device-meta');"
            "var text=row.querySelector('.device-text');"
            "var line=parseFloat(getComputedStyle(meta).lineHeight)||16;"
            "return [window.innerWidth, Math.round(text.getBoundingClientRect().width),"
            " name.scrollWidth > name.clientWidth, name.title === name.textContent,"
            " meta.getBoundingClientRect().height <= line + 1, meta.title === meta.textContent"
            "].join(' ');})()",
            &layout),
        [&] {
            auto* view = probe.view();
            EXPECT_FALSE(testing_support::saveScreenshot(
                             view->webView(), "login-device-chooser-long-name-" + language)
                             .empty());
            app.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(app.run(stages, 90), 0);
    // "<page width> <text column width> <name cut> <name on hover> <meta one line> <meta hover>"
    std::istringstream fields(layout);
    int pageWidth = 0, textWidth = 0;
    std::string nameCut, nameHover, metaOneLine, metaHover;
    fields >> pageWidth >> textWidth >> nameCut >> nameHover >> metaOneLine >> metaHover;
    EXPECT_LE(pageWidth, 400) << layout << ": the window did not get narrow";
    EXPECT_GE(textWidth, 120) << layout;
    EXPECT_EQ(nameCut, "true") << layout;
    EXPECT_EQ(nameHover, "true") << layout;
    EXPECT_EQ(metaOneLine, "true") << layout;
    EXPECT_EQ(metaHover, "true") << layout;
}

TEST(LoginForm, ALongDeviceNameStaysReadableAtTheNarrowestWindow) {
    deviceChooserWithALongName("en");
}

TEST(LoginForm, ALongDeviceNameStaysReadableAtTheNarrowestWindowInChinese) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                   UserDefaults::json::array({"zh-Hans"}));
    deviceChooserWithALongName("zh");
    UserDefaults::standardUserDefaults().removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
}

}  // namespace
