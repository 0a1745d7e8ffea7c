// The sign-in page's own roads, by clicks in the program's login window against the simulator:
// the program's update is checked, downloaded over HTTPS with the simulator's bytes and handed to
// the desktop's default handler before anyone signs in; the cloud's pages (forgotten password,
// new account, terms) open in the browser; the feedback that the program offers opens its
// window; and Quit ends the program with status 0.
#include "platform/Folders.h"
#include "platform/ProcessEnd.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimFileServices.h"
#include "sim/SimUpdateOffer.h"
#include "support/TestSupport.h"
#include "support/ui/FakeDefaultHandler.h"
#include "support/ui/PageStages.h"
#include "tests/app/AppRun.h"
#include "tests/web_desktop/ui/DemoProgramTest.h"
#include "transfers/ZMDownloadSession.h"
#include "web_desktop/ui/WebKitPageView.h"

#include <gtkmm/settings.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

using shell_ui_test::AppRun;
using shell_ui_test::E;
using shell_ui_test::pause;
using testing_support::PageStages;

// One certificate and key pair serves both ends: the simulator's HTTPS server presents it, and the
// first test tells the download session to trust the same certificate.
const std::string kCertificate = std::string(ORVALLE_TEST_DATA_DIR) + "/tls/loopback-cert.pem";
const std::string kKey = std::string(ORVALLE_TEST_DATA_DIR) + "/tls/loopback-key.pem";

// Walks from a window entry to the web view its page runs in, and gives null as soon as one step
// is missing: no window, no page host, or a page view that is not a WebKitPageView. The tests wrap
// it in lambdas instead of keeping the pointer, because the guide's window, for one, is opened
// only by a click in the middle of a run.
WKJSWebView* bridgeOf(AppRun& app, E entry) {
    auto window = app.window(entry);
    auto* host = window ? window->pageHost() : nullptr;
    auto* page = host ? dynamic_cast<WebKitPageView*>(host->pageView()) : nullptr;
    return page ? &page->bridgeView() : nullptr;
}

WKJSWebView* loginBridge(AppRun& app) {
    return bridgeOf(app, E::Login);
}

// Adds an update offer and a selectable language to the demo program. The opener, exit and
// free-space replacements are static and outlast a test, so TearDown clears all three whichever
// test set them.
class LoginLinksAndUpdate : public testing_support::DemoProgramTest {
  protected:
    void SetUp() override {
        testing_support::DemoProgramTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function; without this check
        // the offer would be built on a simulator that was not set up.
        ASSERT_FALSE(HasFatalFailure());
        offer = std::make_unique<sim::SimUpdateOffer>(simulator);
    }
    void TearDown() override {
        if (languageChanged) {
            UserDefaults::standardUserDefaults().removeObjectForKey(
                ZMFunctionTools::kAppleLanguagesKey);
        }
        // The replacements for opening and exiting capture variables of the test body by
        // reference. Left installed, they would write to variables that no longer exist when a
        // later test runs.
        ZMFunctionTools::setDocumentOpenerForTesting(nullptr);
        process_end::setExitForTesting(nullptr);
        ZMFunctionTools::setDownloadsFreeSpaceForTesting(nullptr);
        testing_support::DemoProgramTest::TearDown();
    }

    // The program's language, put back after the test.
    void useLanguage(const std::string& tag) {
        // Noted before the write, so that TearDown removes the key even if the write throws.
        languageChanged = true;
        UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                       nlohmann::ordered_json::array({tag}));
    }

    // Built on the base fixture's simulator in SetUp and still alive during the base TearDown; it
    // is destroyed with the fixture, ahead of the base's members.
    std::unique_ptr<sim::SimUpdateOffer> offer;
    bool languageChanged = false;
};

// The same button, #login-update-action, is clicked twice: in the "offered" state it downloads, in
// the "downloaded" state it hands the file to the default handler and ends the program. Waiting
// for the state between the clicks keeps the second from landing while the download runs.
TEST_F(LoginLinksAndUpdate, TheUpdateIsCheckedDownloadedAndOpenedBeforeSigningIn) {
    ZMDownloadSession::setTrustedCertificateForTesting(kCertificate);
    sim::SimImageServer images(kCertificate, kKey);
    ASSERT_TRUE(images.start());
    std::string bytes = "!<arch>\ndebian-binary   ";
    // Starts like a Debian package, then fills up to 2 MiB + 3 bytes with a pattern of the index:
    // the first filled byte, at index 24, is 24 * 37 + 11 = 899, kept as 131. Since 37 is odd, 256
    // bytes in a row hold every value once, so shifted or missing data shows in the comparison.
    for (size_t i = bytes.size(); i < 2 * 1024 * 1024 + 3; ++i) {
        bytes.push_back(static_cast<char>(i * 37 + 11));
    }
    offer->offer("99.1.0", images, "/release/orvalle_99.1.0_amd64.deb", bytes);
    testing_support::FakeDefaultHandler handler("application/vnd.debian.binary-package");
    // Reports 1 TiB free, so the result does not depend on the disk of the machine running the
    // test.
    ZMFunctionTools::setDownloadsFreeSpaceForTesting(
        [](const std::string&) -> std::optional<uint64_t> { return uint64_t(1) << 40; });
    // -1 means that no exit was asked for yet, which the last waiting stage relies on; 0 could not
    // serve, being the status expected.
    std::atomic<int> exitStatus{-1};
    process_end::setExitForTesting([&](int status) { exitStatus = status; });

    AppRun app;
    PageStages login([&app] { return loginBridge(app); });
    const std::string state = "document.getElementById('login-update-panel').dataset.state";
    std::vector<std::function<bool()>> stages = {
        login.until("document.body.dataset.loginReady || ''", "1"),
        login.until("document.getElementById('login-update') ? 'hidden:' + "
                    "document.getElementById('login-update').hidden : ''",
                    "hidden:true"),
        // Nobody has signed in: the update is asked for from the sign-in page.
        login.click("#login-updates"), login.until(state, "offered"),
        login.until("document.getElementById('login-update-title').textContent",
                    "Version 99.1.0 is available"),
        pause(0.3), login.shoot("login-update-offered-light-en"),
        login.click("#login-update-action"), login.until(state, "downloaded"),
        login.until("document.querySelector('#login-update-panel .progress')"
                    ".getAttribute('aria-valuenow')",
                    "100"),
        pause(0.3), login.shoot("login-update-downloaded-light-en"),
        login.click("#login-update-action"),
        [&] { return !handler.opened().empty() && exitStatus.load() != -1; },
        [&] {
            // The replaced exit only records its status and returns, so the program is still
            // running here and has to be ended by the test.
            app.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(app.run(stages, 90), 0);
    const std::string saved = folders::userDownloads() + "/orvalle_99.1.0_amd64.deb";
    // The very bytes the simulator served (compared whole, reported by size).
    const std::string got = testing_support::readFile(saved);
    EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size();
    // The handler's record has one line per opened file, so equality also shows that the package
    // was opened exactly once.
    EXPECT_EQ(handler.opened(), saved + "\n");
    EXPECT_EQ(exitStatus.load(), 0);
    // The check must have sent the running program's version, not the offered one.
    EXPECT_EQ(offer->askedVersion(), ZMFunctionTools::appInfoWithType(1));
    images.stop();
}

TEST_F(LoginLinksAndUpdate, TheCloudsPagesOpenInTheBrowserAndFeedbackIsOffered) {
    std::mutex mutex;
    std::vector<std::string> opened;
    ZMFunctionTools::setDocumentOpenerForTesting([&](const std::string& uri) {
        std::lock_guard<std::mutex> lock(mutex);
        opened.push_back(uri);
        return true;
    });
    // Stages wait for an exact count after each click, which fixes the order in `opened`:
    // forgotten password, register, terms, help. A click that opened two addresses would stall the
    // run.
    auto openedCount = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return opened.size();
    };
    const nlohmann::ordered_json links = offer->links();
    useLanguage("zh-Hans");

    AppRun app;
    PageStages login([&app] { return loginBridge(app); });
    PageStages guide([&app] { return bridgeOf(app, E::LoginGuide); });
    // String() matters because the results are joined with "+": four bare booleans would add up to
    // 0, while four visible links give "falsefalsefalsefalse".
    auto hidden = [](const std::string& id) {
        return "String(document.getElementById('" + id + "').hidden)";
    };
    std::vector<std::function<bool()>> stages = {
        [] {
            // Done as a stage because GTK has default settings only once it has a display.
            Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
            return true;
        },
        login.until("document.body.dataset.loginReady || ''", "1"),
        login.until(hidden("login-forgot") + " + " + hidden("login-register") + " + " +
                        hidden("login-terms") + " + " + hidden("login-feedback"),
                    "falsefalsefalsefalse"),
        login.until("document.getElementById('login-quit').textContent", "退出"), pause(0.3),
        login.shoot("login-links-dark-zh"), login.click("#login-forgot"),
        [&] { return openedCount() == 1; }, login.click("#login-register"),
        [&] { return openedCount() == 2; }, login.click("#login-terms"),
        [&] { return openedCount() == 3; },
        // Feedback from the sign-in page opens the feedback window.
        login.click("#login-feedback"),
        [&] {
            auto window = app.window(E::Feedback);
            return window && window->isVisible();
        },
        [&] {
            app.window(E::Feedback)->close();
            return true;
        },
        // The guide's help opens in the browser too.
        login.click("#login-guide"),
        guide.until("document.getElementById('guide-help') ? 'shown' : ''", "shown"),
        guide.click("#guide-help"), [&] { return openedCount() == 4; },
        [&] {
            app.window(E::LoginGuide)->close();
            return true;
        },
        // Nothing newer is offered: the page says the program is up to date.
        login.click("#login-updates"),
        login.until("document.getElementById('login-update-panel').dataset.state", "current"),
        pause(0.5), login.shoot("login-update-current-dark-zh"),
        [&] {
            app.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(app.run(stages, 60), 0);
    // Fatal, because the checks below index up to opened[3].
    ASSERT_EQ(opened.size(), 4u);
    // The "redirect_uri" the cloud encoded twice reaches the browser as the address it names
    // (a query keeps ":" and "/" as they are).
    const std::string back = "http://127.0.0.1/signed-in";
    EXPECT_EQ(opened[0],
              simulator.cloudBaseUrl() + "/web/forgot-password?lang=en&redirect_uri=" + back);
    EXPECT_EQ(opened[1], simulator.cloudBaseUrl() + "/web/register?lang=en&redirect_uri=" + back);
    // Terms and help must arrive exactly as the offer lists them.
    EXPECT_EQ(opened[2], links["terms"].get<std::string>());
    EXPECT_EQ(opened[3], links["help"].get<std::string>());
}

TEST_F(LoginLinksAndUpdate, QuitEndsTheProgramWithStatusZero) {
    // The "threadsafe" style runs the test binary again for the child instead of continuing in a
    // fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // AppRun is built inside the statement, so the program lives only in the child process, and no
    // exit replacement is installed: Quit really ends that process. The empty pattern accepts any
    // error output, leaving the status as the whole verdict.
    EXPECT_EXIT(
        {
            AppRun app;
            PageStages login([&app] { return loginBridge(app); });
            app.run({login.until("document.body.dataset.loginReady || ''", "1"),
                     login.click("#login-quit"), pause(60)},
                    90);
            // Quit did not end the program: the run gave up.
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
