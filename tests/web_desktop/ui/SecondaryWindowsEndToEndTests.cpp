// The secondary windows under Xvfb against the simulator, opened the way a person opens them and
// used once: the login guide from the login page (its step kept with the page's preferences),
// the feedback window from the guide (a picture uploaded, a second upload cancelled, the
// feedback sent and the window closing by itself). Screenshots of each go to
// build/screenshots/.
#include "app/ProgramServices.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimFileServices.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "tests/app/AppRun.h"
#include "tests/web_desktop/ui/PageStages.h"
#include "web_desktop/PageInterfaceObject.h"

#include <filesystem>

namespace {

using page_stages::bridgeOf;
using page_stages::PageProbe;
using page_stages::run;
using page_stages::shoot;
using shell_ui_test::AppRun;
using shell_ui_test::E;
using shell_ui_test::pause;
using json = nlohmann::ordered_json;

// The value a page stored under `key` with its preference command.
json pagePreference(const std::string& key) {
    const json pages = UserDefaults::standardUserDefaults().dictionaryForKey(
        PageInterfaceObject::kPagePreferencesKey);
    auto found = pages.find(key);
    return found == pages.end() ? json() : *found;
}

// The text of `selector` in a page (as a script whose value is text).
std::string textOf(const std::string& selector) {
    return "(function(){var n=document.querySelector('" + selector +
           "');return n?n.textContent:'';})()";
}

TEST(SecondaryWindows, GuideFromTheLoginPageThenFeedbackFromTheGuide) {
    sim::Simulator simulator;
    ASSERT_TRUE(simulator.start());
    simulator.pointBuildSettingsAtCloud();
    sim::SimDemoDevice demo(simulator);
    demo.login().setDemo(true);
    sim::SimFileServices feedbackServices(simulator);
    orvalle::installProgramServices();

    const std::string scratch = testing_support::sandboxRoot() + "/pictures";
    std::filesystem::create_directories(scratch);
    const std::string picture = scratch + "/screen.png";
    const std::string video = scratch + "/crash.mp4";
    testing_support::writeFile(picture, std::string(4096, 'p'));
    testing_support::writeFile(video, std::string(8192, 'v'));

    AppRun app;
    PageProbe probe;
    const auto viewOf = [&app](E entry) {
        return [&app, entry]() -> WKJSWebView* {
            auto window = app.window(entry);
            return window ? bridgeOf(window->pageHost()) : nullptr;
        };
    };
    const auto loginView = viewOf(E::Login);
    const auto guideView = viewOf(E::LoginGuide);
    const auto feedbackView = viewOf(E::Feedback);
    const auto click = [](std::function<WKJSWebView*()> view, const std::string& selector) {
        return [view, selector] {
            WKJSWebView* target = view();
            if (!target) return false;
            run(target, "document.querySelector('" + selector + "').click()");
            return true;
        };
    };
    json storedStep;
    size_t uploadsBeforeCancel = 0;

    std::vector<std::function<bool()>> stages = {
        probe.until(loginView, "document.body.dataset.loginReady || ''", "1"),
        // "Getting started" on the login page opens the guide in a window of its own.
        click(loginView, "#login-guide"),
        [&] {
            auto guide = app.window(E::LoginGuide);
            return guide && guide->isVisible();
        },
        probe.until(guideView, "document.body.dataset.guideReady || ''", "1"),
        probe.until(guideView, "document.body.dataset.guideStep", "power"),
        click(guideView, "#guide-next"),
        probe.until(guideView, "document.body.dataset.guideStep", "network"),
        [&] {
            storedStep = pagePreference("login-guide-step");
            return !storedStep.is_null();
        },
        pause(0.5), shoot(guideView, "guide-window"),
        // The guide's way to send feedback opens the feedback window.
        click(guideView, "#guide-feedback"),
        [&] {
            auto feedback = app.window(E::Feedback);
            return feedback && feedback->isVisible();
        },
        probe.until(feedbackView, "document.body.dataset.feedbackState || ''", "form"),
        // Filled in as a person does: the kind, the text, the contact, no logs.
        [&] {
            run(feedbackView(),
                "(function(){document.querySelector('.chip[data-type=\"3\"]').click();"
                "var c=document.getElementById('feedback-content');c.value='The camera window "
                "stays dark after waking the computer.';c.dispatchEvent(new Event('input'));"
                "var m=document.getElementById('feedback-contact');m.value='me@example.invalid';"
                "m.dispatchEvent(new Event('input'));var l=document.getElementById("
                "'feedback-send-log');l.checked=false;l.dispatchEvent(new Event('change'));})()");
            return true;
        },
        // A picture: picked, uploaded, shown as uploaded.
        [&] {
            app.platform->answerPanels = true;
            app.platform->panelAnswer = std::vector<std::string>{picture};
            return true;
        },
        click(feedbackView, "#feedback-add-media"),
        probe.until(feedbackView, textOf(".feedback-media-item .feedback-media-status"),
                    "Uploaded"),
        // A video whose upload the cloud never answers: it shows as uploading, and the person
        // cancels it.
        [&] {
            simulator.cloud().script("POST", sim::SimFileServices::kFeedbackUploadPath,
                                     sim::SimReply{}.stalled());
            uploadsBeforeCancel =
                simulator.cloud().requestCount(sim::SimFileServices::kFeedbackUploadPath);
            app.platform->panelAnswer = std::vector<std::string>{video};
            return true;
        },
        click(feedbackView, "#feedback-add-media"),
        probe.until(feedbackView,
                    "document.querySelectorAll('.feedback-media-item').length + ':' + "
                    "/Uploading/.test(document.querySelectorAll('.feedback-media-status')[1]"
                    ".textContent)",
                    "2:true"),
        [&] {
            return simulator.cloud().requestCount(sim::SimFileServices::kFeedbackUploadPath) >
                   uploadsBeforeCancel;
        },
        pause(0.4), shoot(feedbackView, "feedback-window"),
        click(feedbackView, ".feedback-media-item:nth-child(2) .feedback-media-remove"),
        probe.until(feedbackView, "document.querySelectorAll('.feedback-media-item').length + ''",
                    "1"),
        [&] {
            // The cancelled upload is gone from the program too.
            const json uploads = ZMFunctionTools::shareFunctionTools().feedbackUploadImgsDic();
            return uploads.is_object() && uploads.size() == 1;
        },
        // Sent: the page thanks the person, and the window closes a moment later.
        click(feedbackView, "#feedback-send"),
        probe.until(feedbackView, "document.body.dataset.feedbackState || ''", "sent"), pause(0.2),
        shoot(feedbackView, "feedback-sent"), [&] { return app.window(E::Feedback) == nullptr; },
        [&] {
            app.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(app.run(stages, 120), 0);

    EXPECT_EQ(storedStep, 1) << "the guide keeps the step the person reached";
    auto sent = simulator.cloud().lastRequest(sim::SimFileServices::kFeedbackPath);
    ASSERT_TRUE(sent);
    const json record = sent->jsonBody();
    EXPECT_EQ(record.value("type", 0), 3);
    EXPECT_EQ(record.value("contact", ""), "me@example.invalid");
    EXPECT_EQ(record.value("deviceId", ""), "macOS") << "sent from the sign-in stage";
    EXPECT_EQ(record.value("content", "").rfind("The camera window stays dark", 0), 0u);
    EXPECT_EQ(record["imgURLs"], json::array({"feedback/1.png"})) << record.dump();
    EXPECT_FALSE(record.contains("logUrls")) << "the logs were left out";
}

}  // namespace
