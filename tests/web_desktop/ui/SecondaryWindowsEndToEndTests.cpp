// The secondary windows under Xvfb against the simulator, each opened the way a person opens it
// (clicks and keys in the login or desktop page) and used once: the login guide from the login
// page (its step kept with the page's preferences), the feedback window from the guide (filled
// in, a picture picked in the file chooser and uploaded, a second upload cancelled, the feedback
// sent and the window closing by itself); from the desktop page, the camera window (a camera of
// the Cameras view, from the device's own web server, with what the device reports about it),
// the photo window (pictures chosen in the files view and opened, the second one downloaded)
// and the cloud-binding window from the account menu (the cloud's sign-in, whose token reaches
// the desktop page). Each window is saved in the light and the dark scheme under
// build/screenshots/. The feedback window shows its whole form at its default size.
#include "platform/KeepWakeAssertion.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "shell/AppDelegate.h"
#include "sim/SimDemoFiles.h"
#include "sim/SimFileServices.h"
#include "support/TestSupport.h"
#include "support/TransferTestSupport.h"
#include "support/ui/PageStages.h"
#include "tests/app/AppRun.h"
#include "tests/web_desktop/ui/DemoProgramTest.h"
#include "tests/web_desktop/ui/PageStages.h"
#include "web_desktop/PageInterfaceObject.h"
#include "web_desktop/ui/OVPhotoBrowserViewController.h"

#include <gdk/gdkkeysyms.h>

#include <filesystem>

namespace {

using page_stages::bridgeOf;
using page_stages::desktopHostOf;
using page_stages::PageProbe;
using page_stages::shoot;
using page_stages::shootLightAndDark;
using shell_ui_test::AppRun;
using shell_ui_test::E;
using shell_ui_test::pause;
using testing_support::PageStages;
using Stages = std::vector<std::function<bool()>>;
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

// A stage: done once the window of `entry` is up.
std::function<bool()> shown(AppRun& app, E entry) {
    return [&app, entry] {
        auto window = app.window(entry);
        return window && window->isVisible();
    };
}

// The title of the window of `entry` (empty while it has none).
std::string windowTitle(AppRun& app, E entry) {
    auto window = app.window(entry);
    return window ? std::string(window->gtkWindow().get_title()) : std::string();
}

// A stage that brings the window of `entry` in front of the others, as a window manager does
// when a person clicks it (a bare X server has none to do it).
std::function<bool()> bringForward(AppRun& app, E entry) {
    return [&app, entry] {
        auto window = app.window(entry);
        if (!window) return false;
        window->gtkWindow().present();
        return true;
    };
}

void append(Stages& stages, Stages more) {
    for (auto& stage : more) stages.push_back(std::move(stage));
}

using SecondaryWindows = testing_support::DemoProgramTest;

// The feedback window at its default size shows the whole form, its Send button inside the
// window, in either language, with nothing to scroll to.
TEST_F(SecondaryWindows, FeedbackFormFitsTheWindowsDefaultSize) {
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        UserDefaults::standardUserDefaults().setObject(PageInterfaceObject::kPagePreferencesKey,
                                                       json{{"desktop-language", language}});
        AppRun app;
        PageProbe probe;
        const auto feedbackView = pageViewOf(app, E::Feedback);
        json send;
        int windowWidth = 0, windowHeight = 0;
        double viewX = -1, viewY = -1, zoom = 1;
        std::vector<std::function<bool()>> stages = {
            [&] { return app.window(E::Login) != nullptr; },
            [&] {
                app.app->delegate()->showFeedbackWindow();
                return true;
            },
            probe.until(feedbackView, "document.body.dataset.feedbackState || ''", "form"),
            probe.until(feedbackView, "document.documentElement.lang", language),
            pause(0.3),
            [&] {
                WKJSWebView* view = feedbackView();
                if (!view) return false;
                view->wk_evaluateJavaScript(
                    "JSON.stringify((function(){var r=document.getElementById('feedback-send')"
                    ".getBoundingClientRect();return {left:r.left,top:r.top,right:r.right,"
                    "bottom:r.bottom,width:innerWidth,height:innerHeight,scroll:"
                    "document.scrollingElement.scrollHeight};})())",
                    [&send](const std::optional<std::string>& result,
                            const std::optional<std::string>&) {
                        send = json::parse(result.value_or(""), nullptr, false);
                    });
                return true;
            },
            [&] { return send.is_object(); },
            [&] {
                auto window = app.window(E::Feedback);
                WKJSWebView* view = feedbackView();
                if (!window || !view) return false;
                Gtk::Window& gtkWindow = window->gtkWindow();
                windowWidth = gtkWindow.get_width();
                windowHeight = gtkWindow.get_height();
                gtk_widget_translate_coordinates(
                    view->widget().gobj(), GTK_WIDGET(gtkWindow.gobj()), 0, 0, &viewX, &viewY);
                zoom = webkit_web_view_get_zoom_level(view->webView());
                testing_support::saveScreenshot(view->webView(),
                                                std::string("feedback-default-size-") + language);
                app.app->terminate();
                return true;
            },
            pause(30)};
        EXPECT_EQ(app.run(stages, 60), 0);
        ASSERT_TRUE(send.is_object());
        // Inside the page's view without scrolling, and inside the window's allocation.
        EXPECT_GE(send.value("top", -1.0), 0.0) << send.dump();
        EXPECT_LE(send.value("bottom", 1e9), send.value("height", 0.0)) << send.dump();
        EXPECT_LE(send.value("right", 1e9), send.value("width", 0.0)) << send.dump();
        EXPECT_LE(send.value("scroll", 1e9), send.value("height", 0.0)) << "the form scrolls";
        EXPECT_GE(viewX, 0.0);
        EXPECT_GE(viewY, 0.0);
        EXPECT_LE(viewY + send.value("bottom", 1e9) * zoom, windowHeight);
        EXPECT_LE(viewX + send.value("right", 1e9) * zoom, windowWidth);
    }
    UserDefaults::standardUserDefaults().removeObjectForKey(
        PageInterfaceObject::kPagePreferencesKey);
}

TEST_F(SecondaryWindows, GuideFromTheLoginPageThenFeedbackFromTheGuide) {
    sim::SimFileServices feedbackServices(simulator);

    const std::string scratch = testing_support::sandboxRoot() + "/pictures";
    std::filesystem::create_directories(scratch);
    const std::string picture = scratch + "/screen.png";
    const std::string video = scratch + "/crash.mp4";
    testing_support::writeFile(picture, std::string(4096, 'p'));
    testing_support::writeFile(video, std::string(8192, 'v'));

    const std::string kProblem = "The camera window stays dark after waking the computer.";
    AppRun app;
    PageStages login(pageViewOf(app, E::Login));
    PageStages guide(pageViewOf(app, E::LoginGuide));
    PageStages feedback(pageViewOf(app, E::Feedback));
    const auto feedbackView = pageViewOf(app, E::Feedback);
    json storedStep;
    size_t uploadsBeforeCancel = 0;

    Stages stages = {
        login.until("document.body.dataset.loginReady || ''", "1"),
        // "Getting started" on the login page opens the guide in a window of its own.
        [&] { return app.window(E::LoginGuide) == nullptr; }, login.click("#login-guide"),
        shown(app, E::LoginGuide), guide.until("document.body.dataset.guideReady || ''", "1"),
        [&] { return windowTitle(app, E::LoginGuide) == "Getting Started"; },
        guide.until("document.body.dataset.guideStep", "power"), guide.click("#guide-next"),
        guide.until("document.body.dataset.guideStep", "network"),
        [&] {
            storedStep = pagePreference("login-guide-step");
            return !storedStep.is_null();
        },
        shootLightAndDark(pageViewOf(app, E::LoginGuide), "guide-window"),
        // The guide's way to send feedback opens the feedback window.
        guide.click("#guide-feedback"), shown(app, E::Feedback),
        [&] { return windowTitle(app, E::Feedback) == "Send Feedback"; },
        feedback.until("document.body.dataset.feedbackState || ''", "form"),
        // Filled in as a person does: the kind, the text, the contact, no logs.
        feedback.click(".chip[data-type=\"3\"]"),
        feedback.until("document.querySelector('.chip-on').dataset.type", "3"),
        feedback.click("#feedback-content"), feedback.type(kProblem),
        feedback.until("document.getElementById('feedback-content').value", kProblem),
        feedback.click("#feedback-contact"), feedback.type("me@example.invalid"),
        feedback.until("document.getElementById('feedback-contact').value", "me@example.invalid"),
        feedback.click("#feedback-send-log"),
        feedback.until("String(document.getElementById('feedback-send-log').checked)", "false"),
        // A picture, picked in the file chooser: uploaded, shown as uploaded.
        feedback.click("#feedback-add-media")};
    append(stages, shell_ui_test::chooseInChooser(picture));
    append(stages,
           {feedback.until(textOf(".feedback-media-item .feedback-media-status"), "Uploaded"),
            // A video whose upload the cloud never answers: it shows as uploading, and the
            // person cancels it.
            [&] {
                simulator.cloud().script("POST", sim::SimFileServices::kFeedbackUploadPath,
                                         sim::SimReply{}.stalled());
                uploadsBeforeCancel =
                    simulator.cloud().requestCount(sim::SimFileServices::kFeedbackUploadPath);
                return true;
            },
            feedback.click("#feedback-add-media")});
    append(stages, shell_ui_test::chooseInChooser(video));
    append(stages,
           {feedback.until(
                "document.querySelectorAll('.feedback-media-item').length + ':' + "
                "/Uploading|Finishing/.test(document.querySelectorAll('.feedback-media-status')[1]"
                ".textContent)",
                "2:true"),
            [&] {
                return simulator.cloud().requestCount(sim::SimFileServices::kFeedbackUploadPath) >
                       uploadsBeforeCancel;
            },
            // With both attachments the whole form, Send included, still shows unscrolled.
            feedback.until("String(document.getElementById('feedback-send').getBoundingClientRect()"
                           ".bottom <= innerHeight)",
                           "true"),
            shootLightAndDark(feedbackView, "feedback-window"),
            feedback.click(".feedback-media-item:nth-child(2) .feedback-media-remove"),
            feedback.until("document.querySelectorAll('.feedback-media-item').length + ''", "1"),
            [&] {
                // The cancelled upload is gone from the program too.
                const json uploads = ZMFunctionTools::shareFunctionTools().feedbackUploadImgsDic();
                return uploads.is_object() && uploads.size() == 1;
            },
            // Sent: the page thanks the person, and the window closes a moment later.
            feedback.click("#feedback-send"),
            // The thanks are saved when seen in time; on a loaded machine the window may be gone
            // first (what was sent is checked at the cloud below).
            [&, sent = PageProbe().until(feedbackView, "document.body.dataset.feedbackState || ''",
                                         "sent")] {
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
            pause(30)});
    EXPECT_EQ(app.run(stages, 120), 0);

    EXPECT_EQ(storedStep, 1) << "the guide keeps the step the person reached";
    EXPECT_EQ(app.platform->panelsAnswered, 0) << "the pictures were picked in the chooser";
    auto sent = simulator.cloud().lastRequest(sim::SimFileServices::kFeedbackPath);
    ASSERT_TRUE(sent);
    const json record = sent->jsonBody();
    EXPECT_EQ(record.value("type", 0), 3);
    EXPECT_EQ(record.value("contact", ""), "me@example.invalid");
    EXPECT_EQ(record.value("deviceId", ""), "macOS") << "sent from the sign-in stage";
    // The program adds its version to what the person wrote.
    EXPECT_EQ(record.value("content", "").rfind(kProblem, 0), 0u) << record.dump();
    EXPECT_EQ(record["imgURLs"], json::array({"feedback/1.png"})) << record.dump();
    EXPECT_FALSE(record.contains("logUrls")) << "the logs were left out";
}

// The three windows the desktop page opens, each opened and used as a person does: a camera of
// the Cameras view opened with its button (the page comes from the device's own web server, as
// the demo device has one; removing cameras on the desktop page closes the window only with its
// own camera), pictures chosen in the files view and opened, and the binding window from the
// account menu.
TEST_F(SecondaryWindows, CameraPhotosAndBindingFromTheDesktop) {
    demo->login().setAutoSignIn(true);
    // A token that only arrives whole if every hop escapes it right.
    const std::string token = "bt-\"quoted\" back\\slash 'single' \u00e9\u4e2d\u2028end";
    demo->binding().setBindToken(token);
    ZMFunctionTools::updateUseDefaultDownloadPath(true);
    const std::string home = sim::SimDemoFiles::kUserSpace;
    const std::string shownPicture = filesRoot + home + "/Pictures/Sunset.jpg";
    const std::string downloaded = ZMFunctionTools::downloadPath() + "/Sunset.jpg";
    std::filesystem::remove(downloaded);

    AppRun app;
    const auto desktopView = [&app]() -> WKJSWebView* {
        ZMWebViewController* host = desktopHostOf(app.window(E::Main));
        return host ? &host->webView() : nullptr;
    };
    PageStages desktop(desktopView);
    PageStages camera(pageViewOf(app, E::Camera));
    PageStages photo(pageViewOf(app, E::Photo));
    PageStages bind(pageViewOf(app, E::BindCloudAccount));
    const auto cameraView = pageViewOf(app, E::Camera);
    const auto photoView = pageViewOf(app, E::Photo);
    const auto bindView = pageViewOf(app, E::BindCloudAccount);
    // The kinds of the camera page's event list, newest first.
    const std::string cameraEvents =
        "Array.prototype.map.call(document.querySelectorAll('#camera-events .event'),"
        "function(e){return e.dataset.event;}).join(' ')";
    const auto row = [](const std::string& name) {
        return ".file-row[data-name=" + json(name).dump() + "]";
    };
    const auto showsFolder = [&desktop](const std::string& path) {
        return desktop.until(
            "(function(){var f = window.DesktopPage && DesktopPage.files();"
            "return f && f.path === " +
                json(path).dump() +
                " && f.state === 'ready' && f.loaded === f.total ? 'yes' : '';})()",
            "yes");
    };
    const std::string deviceOrigin =
        "http://127.0.0.1:" + std::to_string(simulator.device().port());
    std::string cameraUri;
    bool keptAwakeWhileOpen = false;
    bool fullScreenByHand = false;

    Stages stages = {
        showsFolder(home),
        [&] {
            auto web = demo->sockets().latest(sim::SimSocketKind::WebServer);
            return web && web->open && !web->texts.empty();
        },
        // --- The Cameras view lists the device's cameras; the first opens in its window.
        desktop.click("#nav-cameras"),
        desktop.until("DesktopPage.cameras().cameras.join(' ')", "cam-01 cam-02"),
        [&] { return app.window(E::Camera) == nullptr; },
        desktop.click(".camera-card[data-camera-id=\"cam-01\"] .camera-open"),
        shown(app, E::Camera), camera.until("document.body.dataset.cameraId || ''", "cam-01"),
        [&] {
            const char* uri = webkit_web_view_get_uri(cameraView()->webView());
            cameraUri = uri ? uri : "";
            keptAwakeWhileOpen = KeepWakeAssertion::shared().holds(KeepWakeReason::CameraWindow);
            return true;
        },
        // What the device reports: only the shown camera's reports reach its page.
        [&] {
            return demo->sockets().pushText(sim::SimSocketKind::WebServer,
                                            R"({"event":"camera.offline","cameraId":"cam-02"})") &&
                   demo->sockets().pushText(sim::SimSocketKind::WebServer,
                                            R"({"event":"camera.motion","cameraId":"cam-01"})");
        },
        camera.until(cameraEvents, "camera.motion"),
        camera.until("document.getElementById('camera-frame') && "
                     "document.getElementById('camera-frame').naturalWidth > 0 ? 'drawn' : ''",
                     "drawn"),
        shootLightAndDark(cameraView, "camera-window"),
        // Back on the desktop (brought forward as a window manager does on a click), the other
        // camera removed leaves the window open; its own camera removed closes it.
        bringForward(app, E::Main),
        desktop.click(".camera-card[data-camera-id=\"cam-02\"] .camera-remove"),
        desktop.click("#camera-remove-confirm"),
        desktop.until("DesktopPage.cameras().cameras.join(' ')", "cam-01"), pause(0.5),
        [&] { return app.window(E::Camera) != nullptr; },
        desktop.click(".camera-card[data-camera-id=\"cam-01\"] .camera-remove"),
        desktop.click("#camera-remove-confirm"),
        desktop.until("DesktopPage.cameras().cameras.length + ''", "0"),
        [&] { return app.window(E::Camera) == nullptr; },

        // --- Two pictures chosen in the files view and opened show in the photo window.
        desktop.click("#nav-files"), showsFolder(home), desktop.doubleClick(row("Pictures")),
        showsFolder(home + "/Pictures"), desktop.click(row("Lake at dawn.jpg")),
        desktop.click(row("Sunset.jpg"), GDK_CONTROL_MASK),
        desktop.until("DesktopPage.files().selected.join()", "Lake at dawn.jpg,Sunset.jpg"),
        [&] { return app.window(E::Photo) == nullptr; }, desktop.click("#files-open"),
        shown(app, E::Photo), photo.until("document.body.dataset.photoCount || ''", "2"),
        photo.until(textOf(".photo-name"), "Lake at dawn.jpg"),
        [&] { return windowTitle(app, E::Photo) == "Lake at dawn.jpg"; },
        photo.click("#photo-next"), photo.until(textOf(".photo-name"), "Sunset.jpg"),
        // The window's title follows the picture shown.
        [&] { return windowTitle(app, E::Photo) == "Sunset.jpg"; },
        photo.until("document.getElementById('photo-image').naturalWidth + ''", "800"),
        shootLightAndDark(photoView, "photo-window"),
        // The shown picture downloaded into the download folder.
        photo.click("#photo-download"),
        [&] {
            std::error_code error;
            return std::filesystem::file_size(downloaded, error) ==
                   std::filesystem::file_size(shownPicture);
        },
        // Full screen: the window asks for it; where no window manager grants it (a bare X
        // server), the window's own full-screen notice is given by hand. Either way the page
        // says how to leave it.
        photo.click("#photo-fullscreen"),
        [&, since = std::make_shared<std::chrono::steady_clock::time_point>()] {
            if (*since == std::chrono::steady_clock::time_point{}) {
                *since = std::chrono::steady_clock::now();
            }
            auto window = app.window(E::Photo);
            if (window && window->gtkWindow().is_fullscreen()) return true;
            if (std::chrono::steady_clock::now() - *since < std::chrono::seconds(2)) return false;
            auto* host =
                window ? dynamic_cast<OVPhotoBrowserViewController*>(window->pageHost()) : nullptr;
            if (host) host->windowEnterFullScreen();
            fullScreenByHand = host != nullptr;
            return true;
        },
        photo.until("document.querySelector('.photo-fullscreen-notice') ? 'shown' : ''", "shown"),
        shoot(photoView, "photo-fullscreen"),
        [&] {
            auto window = app.window(E::Photo);
            auto* host =
                window ? dynamic_cast<OVPhotoBrowserViewController*>(window->pageHost()) : nullptr;
            if (fullScreenByHand && host) host->windowExistFullScreen();
            if (!fullScreenByHand && window) window->gtkWindow().unfullscreen();
            return true;
        },
        photo.until("document.querySelector('.photo-fullscreen-notice') ? 'shown' : 'gone'",
                    "gone"),
        // Escape closes the window, and the desktop is in reach again.
        photo.press(GDK_KEY_Escape),
        [&] { return !app.window(E::Photo) || !app.window(E::Photo)->isVisible(); },

        // --- The binding window, from the account menu, shows the cloud's sign-in; its token
        // reaches the desktop page.
        bringForward(app, E::Main),
        desktop.run("(function(){var f=window.receiveCloudBindToken;window.receiveCloudBindToken="
                    "function(t){window.__boundToken=t;return f(t);};})()"),
        [&] { return app.window(E::BindCloudAccount) == nullptr; },
        desktop.click("#account-button"), desktop.click("#menu-bind-cloud"),
        shown(app, E::BindCloudAccount), bind.until("document.body.dataset.bindReady || ''", "1"),
        // Titled with what it is for; the device named as the person knows it.
        [&] { return windowTitle(app, E::BindCloudAccount) == "Bind a Cloud Account"; },
        bind.until("document.getElementById('bind-device-id').textContent", "Study NAS"),
        bind.until("document.getElementById('bind-password').value ? 'filled' : ''", "filled"),
        shootLightAndDark(bindView, "bind-window"), bind.click("#bind-submit"),
        [&] { return app.window(E::BindCloudAccount) == nullptr; },
        desktop.until("window.__boundToken === " + json(token).dump() +
                          " ? 'whole' : String(window.__boundToken)",
                      "whole"),
        // Opened again: once the window shows a page of another origin, what that page sends is
        // dropped (the window stays and the desktop page gets nothing). The bridge view runs no
        // script of ours in a foreign page, so WebKit's own evaluation stands in for that
        // page's script.
        desktop.run("window.__boundToken = undefined"), desktop.click("#account-button"),
        desktop.click("#menu-bind-cloud"), shown(app, E::BindCloudAccount),
        bind.until("document.body.dataset.bindReady || ''", "1"),
        bind.run("location.href = " + json(deviceOrigin + "/rozo/#/web-login").dump()),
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
        pause(1.0), desktop.until("String(window.__boundToken)", "undefined"),
        [&] {
            EXPECT_NE(app.window(E::BindCloudAccount), nullptr) << "a foreign page closed it";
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
    EXPECT_EQ(testing_support::sha256OfFile(downloaded),
              testing_support::sha256OfFile(shownPicture));
    ZMFunctionTools::updateUseDefaultDownloadPath(false);
}

}  // namespace
