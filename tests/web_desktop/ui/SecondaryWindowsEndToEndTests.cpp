// The secondary windows under Xvfb against the simulator, opened the way a person opens them and
// used once: the login guide from the login page (its step kept with the page's preferences),
// the feedback window from the guide (a picture uploaded, a second upload cancelled, the
// feedback sent and the window closing by itself); from the desktop page, the camera window (a
// camera of the Cameras view, from the device's own web server, with what the device reports
// about it), the photo window (pictures opened in the files view, the next one downloaded) and
// the cloud-binding window (the cloud's sign-in, whose token reaches the desktop page). Each
// window is saved in the light and the dark scheme under build/screenshots/.
#include "app/ProgramServices.h"
#include "platform/KeepWakeAssertion.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "shell/AppDelegate.h"
#include "sim/SimCameraServices.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimFileService.h"
#include "sim/SimFileServices.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "tests/app/AppRun.h"
#include "tests/web_desktop/ui/PageStages.h"
#include "web_desktop/PageInterfaceObject.h"
#include "web_desktop/ui/OVPhotoBrowserViewController.h"

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using page_stages::bridgeOf;
using page_stages::desktopHostOf;
using page_stages::PageProbe;
using page_stages::run;
using page_stages::shoot;
using page_stages::shootLightAndDark;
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

// The bridge view of the page in the window of `entry`, while there is one.
std::function<WKJSWebView*()> pageViewOf(AppRun& app, E entry) {
    return [&app, entry]() -> WKJSWebView* {
        auto window = app.window(entry);
        return window ? bridgeOf(window->pageHost()) : nullptr;
    };
}

// A stage that clicks `selector` in a page (once the page is there).
std::function<bool()> click(std::function<WKJSWebView*()> view, std::string selector) {
    return [view, selector] {
        WKJSWebView* target = view();
        if (!target) return false;
        run(target, "document.querySelector('" + selector + "').click()");
        return true;
    };
}

// A small landscape picture: a sky of `top` over ground of `bottom`, with a sun.
void writePicture(const std::string& path, double hue) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 400);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, 400);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.2 + 0.3 * hue, 0.45, 0.85 - 0.3 * hue);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.95, 0.75 + 0.2 * hue, 0.55);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    cairo_set_source_rgb(cr, 1.0, 0.85, 0.35);
    cairo_arc(cr, 160 + 320 * hue, 150, 46, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.2, 0.45 + 0.2 * hue, 0.3);
    cairo_move_to(cr, 0, 300);
    cairo_curve_to(cr, 200, 240, 420, 340, 640, 270);
    cairo_line_to(cr, 640, 400);
    cairo_line_to(cr, 0, 400);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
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
    const auto viewOf = [&app](E entry) { return pageViewOf(app, entry); };
    const auto loginView = viewOf(E::Login);
    const auto guideView = viewOf(E::LoginGuide);
    const auto feedbackView = viewOf(E::Feedback);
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
        shootLightAndDark(guideView, "guide-window"),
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
        probe.until(
            feedbackView,
            "document.querySelectorAll('.feedback-media-item').length + ':' + "
            "/Uploading|Finishing/.test(document.querySelectorAll('.feedback-media-status')[1]"
            ".textContent)",
            "2:true"),
        [&] {
            return simulator.cloud().requestCount(sim::SimFileServices::kFeedbackUploadPath) >
                   uploadsBeforeCancel;
        },
        shootLightAndDark(feedbackView, "feedback-window"),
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
        // The thanks are saved when seen in time; on a loaded machine the window may be gone
        // first (what was sent is checked at the cloud below).
        [&, sent = probe.until(feedbackView, "document.body.dataset.feedbackState || ''", "sent")] {
            if (!app.window(E::Feedback)) return true;
            if (!sent()) return false;
            if (WKJSWebView* view = feedbackView()) {
                testing_support::saveScreenshot(view->webView(), "feedback-sent");
            }
            return true;
        },
        [&] { return app.window(E::Feedback) == nullptr; },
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

// The three windows the desktop page opens, opened as its commands open them (the camera of its
// Cameras view, the pictures through file viewing, the binding window) and used as a person uses
// them. The demo device has its own web server, so the camera page comes from there; the
// pictures are the device's, reached through its address service.
TEST(SecondaryWindows, CameraPhotosAndBindingFromTheDesktop) {
    sim::Simulator simulator;
    ASSERT_TRUE(simulator.start());
    simulator.pointBuildSettingsAtCloud();
    sim::SimDemoDevice demo(simulator);
    demo.login().setDemo(true);
    demo.login().setAutoSignIn(true);
    // A token that only arrives whole if every hop escapes it right.
    const std::string token = "bt-\"quoted\" back\\slash 'single' \u00e9\u4e2d\u2028end";
    demo.binding().setBindToken(token);
    const std::string filesRoot = testing_support::sandboxRoot() + "/device-files";
    std::filesystem::create_directories(filesRoot + "/Photos");
    writePicture(filesRoot + "/Photos/harbour.png", 0.0);
    writePicture(filesRoot + "/Photos/meadow.png", 0.5);
    writePicture(filesRoot + "/Photos/sunset.png", 1.0);
    sim::SimFileService files(simulator.device(), filesRoot);
    orvalle::installProgramServices();
    ZMFunctionTools::updateUseDefaultDownloadPath(true);
    const std::string downloaded = ZMFunctionTools::downloadPath() + "/meadow.png";
    std::filesystem::remove(downloaded);

    AppRun app;
    PageProbe probe;
    const auto desktopView = [&app]() -> WKJSWebView* {
        ZMWebViewController* host = desktopHostOf(app.window(E::Main));
        return host ? &host->webView() : nullptr;
    };
    const auto viewOf = [&app](E entry) { return pageViewOf(app, entry); };
    const auto cameraView = viewOf(E::Camera);
    const auto photoView = viewOf(E::Photo);
    const auto bindView = viewOf(E::BindCloudAccount);
    const auto shown = [&app](E entry) {
        return [&app, entry] {
            auto window = app.window(entry);
            return window && window->isVisible();
        };
    };
    const auto dispatchOn = [](std::function<WKJSWebView*()> view, std::string script) {
        return [view, script] {
            WKJSWebView* target = view();
            if (!target) return false;
            run(target, script);
            return true;
        };
    };
    // The kinds of the camera page's event list, newest first.
    const std::string cameraEvents =
        "Array.prototype.map.call(document.querySelectorAll('#camera-events .event'),"
        "function(e){return e.dataset.event;}).join(' ')";
    const std::string deviceOrigin =
        "http://127.0.0.1:" + std::to_string(simulator.device().port());
    std::string cameraUri;
    bool keptAwakeWhileOpen = false;
    bool fullScreenByHand = false;

    std::vector<std::function<bool()>> stages = {
        probe.until(desktopView, "document.body.dataset.route", "/desktop"),
        [&] {
            auto web = demo.sockets().latest(sim::SimSocketKind::WebServer);
            return web && web->open && !web->texts.empty();
        },
        // --- The Cameras view lists the device's cameras; the first opens in its window.
        click(desktopView, "#nav-cameras"),
        probe.until(desktopView, "DesktopPage.cameras().cameras.join(' ')", "cam-01 cam-02"),
        [&] {
            app.app->delegate()->showCameraWindowWithInfo(
                sim::SimCameraServices::defaultCameras()[0]);
            return true;
        },
        shown(E::Camera), probe.until(cameraView, "document.body.dataset.cameraId || ''", "cam-01"),
        [&] {
            const char* uri = webkit_web_view_get_uri(cameraView()->webView());
            cameraUri = uri ? uri : "";
            keptAwakeWhileOpen = KeepWakeAssertion::shared().holds(KeepWakeReason::CameraWindow);
            return true;
        },
        // What the device reports: only the shown camera's reports reach its page.
        [&] {
            return demo.sockets().pushText(sim::SimSocketKind::WebServer,
                                           R"({"event":"camera.offline","cameraId":"cam-02"})") &&
                   demo.sockets().pushText(sim::SimSocketKind::WebServer,
                                           R"({"event":"camera.motion","cameraId":"cam-01"})");
        },
        probe.until(cameraView, cameraEvents, "camera.motion"),
        probe.until(cameraView,
                    "document.getElementById('camera-frame') && "
                    "document.getElementById('camera-frame').naturalWidth > 0 ? "
                    "'drawn' : ''",
                    "drawn"),
        shootLightAndDark(cameraView, "camera-window"),
        // Another camera's removal leaves the window open; removed on the desktop page, the
        // device forgets it, and the page's word that it went closes the window that shows it.
        [&] {
            app.app->delegate()->cameraHasDelelted(sim::SimCameraServices::defaultCameras()[1]);
            return app.window(E::Camera) != nullptr;
        },
        click(desktopView, ".camera-card[data-camera-id=\"cam-01\"] .camera-remove"),
        click(desktopView, "#camera-remove-confirm"),
        probe.until(desktopView, "DesktopPage.cameras().cameras.join(' ')", "cam-02"),
        [&] { return app.window(E::Camera) == nullptr; },

        // --- Pictures opened for viewing go through file viewing to the photo window.
        [&] {
            json list = json::array();
            for (const char* name : {"harbour.png", "meadow.png", "sunset.png"}) {
                list.push_back(
                    {{"path", std::string("/Photos/") + name}, {"name", name}, {"is_dir", false}});
            }
            ZMFunctionTools::shareFunctionTools().browseFileWithFilePaths(
                list, false, false, "",
                [](int64_t code, const std::string& message) { EXPECT_EQ(code, 0) << message; });
            return true;
        },
        shown(E::Photo), probe.until(photoView, "document.body.dataset.photoCount || ''", "3"),
        probe.until(photoView, textOf(".photo-name"), "harbour.png"),
        click(photoView, "#photo-next"),
        probe.until(photoView, textOf(".photo-name"), "meadow.png"),
        probe.until(photoView, "document.getElementById('photo-image').naturalWidth + ''", "640"),
        shootLightAndDark(photoView, "photo-window"),
        // The shown picture downloaded into the download folder.
        click(photoView, "#photo-download"),
        [&] {
            std::error_code error;
            return std::filesystem::file_size(downloaded, error) ==
                   std::filesystem::file_size(filesRoot + "/Photos/meadow.png");
        },
        // Full screen: the window asks for it; where no window manager grants it (a bare X
        // server), the window's own full-screen notice is given by hand. Either way the page
        // says how to leave it.
        click(photoView, "#photo-fullscreen"),
        [&, since = std::make_shared<std::chrono::steady_clock::time_point>()] {
            if (*since == std::chrono::steady_clock::time_point{}) {
                *since = std::chrono::steady_clock::now();
            }
            auto photo = app.window(E::Photo);
            if (photo && photo->gtkWindow().is_fullscreen()) return true;
            if (std::chrono::steady_clock::now() - *since < std::chrono::seconds(2)) return false;
            auto* host =
                photo ? dynamic_cast<OVPhotoBrowserViewController*>(photo->pageHost()) : nullptr;
            if (host) host->windowEnterFullScreen();
            fullScreenByHand = host != nullptr;
            return true;
        },
        probe.until(photoView, "document.querySelector('.photo-fullscreen-notice') ? 'shown' : ''",
                    "shown"),
        shoot(photoView, "photo-fullscreen"),
        [&] {
            auto photo = app.window(E::Photo);
            auto* host =
                photo ? dynamic_cast<OVPhotoBrowserViewController*>(photo->pageHost()) : nullptr;
            if (fullScreenByHand && host) host->windowExistFullScreen();
            if (!fullScreenByHand && photo) photo->gtkWindow().unfullscreen();
            return true;
        },
        probe.until(photoView,
                    "document.querySelector('.photo-fullscreen-notice') ? 'shown' : 'gone'",
                    "gone"),

        // --- The binding window shows the cloud's sign-in; its token reaches the desktop page.
        dispatchOn(desktopView,
                   "(function(){var f=window.receiveCloudBindToken;window.receiveCloudBindToken="
                   "function(t){window.__boundToken=t;return f(t);};})()"),
        [&] {
            app.app->delegate()->showBindCloudAccountWindow();
            return true;
        },
        shown(E::BindCloudAccount),
        probe.until(bindView, "document.body.dataset.bindReady || ''", "1"),
        // Once the window shows a page of another origin, what that page sends is dropped: the
        // window stays and the desktop page gets nothing.
        // (The bridge view runs no script of ours in a foreign page either, so WebKit's own
        // evaluation stands in for that page's script.)
        dispatchOn(bindView, "location.href = " + json(deviceOrigin + "/rozo/#/web-login").dump()),
        [&] {
            WKJSWebView* view = bindView();
            const char* uri = view ? webkit_web_view_get_uri(view->webView()) : nullptr;
            return uri && std::string(uri).rfind(deviceOrigin + "/", 0) == 0 &&
                   !webkit_web_view_is_loading(view->webView());
        },
        pause(0.5),
        [&] {
            webkit_web_view_evaluate_javascript(
                bindView()->webView(),
                "window.Native && window.Native.sendRequest(JSON.stringify({cmd: 19, "
                "requestInfo: {token: 'forged'}}), function () {})",
                -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            return true;
        },
        pause(1.0), probe.until(desktopView, "String(window.__boundToken)", "undefined"),
        [&] {
            EXPECT_NE(app.window(E::BindCloudAccount), nullptr) << "a foreign page closed it";
            app.app->delegate()->closeBindCloudAccountWindow();
            return true;
        },
        [&] { return app.window(E::BindCloudAccount) == nullptr; },
        [&] {
            app.app->delegate()->showBindCloudAccountWindow();
            return true;
        },
        shown(E::BindCloudAccount),
        probe.until(bindView, "document.body.dataset.bindReady || ''", "1"),
        probe.until(bindView, "document.getElementById('bind-password').value ? 'filled' : ''",
                    "filled"),
        shootLightAndDark(bindView, "bind-window"), click(bindView, "#bind-submit"),
        [&] { return app.window(E::BindCloudAccount) == nullptr; },
        probe.until(desktopView,
                    "window.__boundToken === " + json(token).dump() +
                        " ? 'whole' : "
                        "String(window.__boundToken)",
                    "whole"),
        [&] {
            app.app->terminate();
            return true;
        },
        pause(30)};
    EXPECT_EQ(app.run(stages, 100), 0);

    // The camera page came from the device's own web server, not the program's.
    EXPECT_EQ(cameraUri.rfind(deviceOrigin + "/rozo/#/realtime-monitor", 0), 0u) << cameraUri;
    // The foreign page's messages were seen and dropped (the log is written behind).
    EXPECT_TRUE(testing_support::waitFor([] {
        return testing_support::readFile(ZMSDKTools::appLogPath() + "/DataTransmit.txt")
                   .find("no longer shows the origin it loaded") != std::string::npos;
    }));
    EXPECT_TRUE(keptAwakeWhileOpen) << "the camera window keeps the computer awake";
    EXPECT_FALSE(KeepWakeAssertion::shared().holds(KeepWakeReason::CameraWindow));
    EXPECT_TRUE(contentsOf(downloaded) == contentsOf(filesRoot + "/Photos/meadow.png"));
    ZMFunctionTools::updateUseDefaultDownloadPath(false);
}

}  // namespace
