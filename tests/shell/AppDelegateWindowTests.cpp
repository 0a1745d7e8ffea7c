// The window registry and the window-type switch: which windows a switch closes, keeps and
// makes, when the load-finished callbacks bring windows forward (manual clock), reopening, and the
// registry operations other parts use.
#include "services/ZMFunctionTools.h"
#include "shell/AppDelegate.h"
#include "support/TestSupport.h"
#include "tests/shell/ShellFakes.h"

#include <gtest/gtest.h>

namespace {

using Steps = std::vector<std::string>;
using E = AppDelegate::Entry;

struct WindowFixture : ::testing::Test {
    testing_support::ManualClockScope clockScope;
    std::shared_ptr<ShellJournal> journal = std::make_shared<ShellJournal>();
    std::shared_ptr<RecordingShellPlatform> platform =
        std::make_shared<RecordingShellPlatform>(journal);
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>(platform);

    std::shared_ptr<FakeWindowController> held(E entry) {
        return std::static_pointer_cast<FakeWindowController>(delegate->heldController(entry));
    }
    void openEveryOtherWindow() {
        for (E entry :
             {E::Photo, E::Camera, E::About, E::Feedback, E::LoginGuide, E::BindCloudAccount}) {
            delegate->controller(entry)->showWindow();
        }
        delegate->setPlayerWindow(ShellServices::PlayerWindowKind::Music, &platform->musicToken);
        delegate->setPlayerWindow(ShellServices::PlayerWindowKind::Movie, &platform->movieToken);
    }
    // The switch's own steps: making, closing, loading and showing the login and main windows.
    Steps loginAndMainSteps() const {
        Steps out;
        for (const auto& step : journal->steps) {
            const bool ours = step.find("ZMLoginWindowController") != std::string::npos ||
                              step.find("ZMWebWindowController") != std::string::npos ||
                              step == "activate" || step == "exit now" ||
                              step == "teardown transfers";
            if (ours) out.push_back(step);
        }
        return out;
    }
};

struct SwitchCase {
    const char* name;
    std::vector<uint64_t> before;  // switches made first
    uint64_t type;
    Steps steps;  // login/main steps of the switch, in order
    bool loginHeld;
    bool mainHeld;
};

class WindowSwitchTest : public WindowFixture, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(WindowSwitchTest, ClosesKeepsAndMakesTheRightWindows) {
    const SwitchCase& c = GetParam();
    // Closing the main window is set to quit: a close by the program must still not quit.
    ZMFunctionTools::updateMainWindowCloseQuitApp(true);
    for (uint64_t type : c.before) delegate->showWindowWithType(type);
    auto loginBefore = delegate->heldController(E::Login);
    auto mainBefore = delegate->heldController(E::Main);
    openEveryOtherWindow();
    auto about = delegate->heldController(E::About);
    journal->steps.clear();

    delegate->showWindowWithType(c.type);

    EXPECT_EQ(loginAndMainSteps(), c.steps);
    EXPECT_EQ(delegate->currentWindowType(), c.type);
    EXPECT_EQ(delegate->heldController(E::Login) != nullptr, c.loginHeld);
    EXPECT_EQ(delegate->heldController(E::Main) != nullptr, c.mainHeld);
    // A kept window is the same controller as before.
    if (loginBefore && c.loginHeld) {
        EXPECT_EQ(delegate->heldController(E::Login), loginBefore);
    }
    if (mainBefore && c.mainHeld) {
        EXPECT_EQ(delegate->heldController(E::Main), mainBefore);
    }
    // Every switch closes the page and player windows; the About window stays.
    for (const char* closed :
         {"close player music", "close player movie", "close OVCameraWindowController",
          "close OVPhotoBrowserWindowController", "close OVFeedbackWindowController",
          "close OVLoginGuideWindowController", "close OVBindCloudAccountWindowController"}) {
        EXPECT_TRUE(journal->contains(closed)) << closed;
    }
    for (E entry : {E::Photo, E::Camera, E::Feedback, E::LoginGuide, E::BindCloudAccount}) {
        EXPECT_EQ(delegate->heldController(entry), nullptr);
    }
    EXPECT_EQ(delegate->playerWindow(ShellServices::PlayerWindowKind::Music), nullptr);
    EXPECT_EQ(delegate->playerWindow(ShellServices::PlayerWindowKind::Movie), nullptr);
    EXPECT_EQ(delegate->heldController(E::About), about);
    EXPECT_FALSE(journal->contains("close OVAboutAppWindowController"));
}

const std::string kLogin = "ZMLoginWindowController";
const std::string kMain = "ZMWebWindowController";
const std::string kMakeLogin = "make Login_nim/" + kLogin;
const std::string kMakeMain = "make Main/" + kMain;

const SwitchCase kSwitchCases[] = {
    {"StartTo1", {}, 1, {kMakeLogin, "load " + kLogin, "activate"}, true, false},
    {"StartTo2", {}, 2, {kMakeMain, "load " + kMain, "activate"}, false, true},
    {"StartTo4", {}, 4, {kMakeMain, "show " + kMain, "load " + kMain, "activate"}, false, true},
    {"1To1", {1}, 1, {"load " + kLogin, "activate"}, true, false},
    // The login window stays on screen (forgotten) until the main window shows.
    {"1To2", {1}, 2, {kMakeMain, "load " + kMain, "activate"}, false, true},
    {"1To4",
     {1},
     4,
     {kMakeMain, "show " + kMain, "load " + kMain, "close " + kLogin, "activate"},
     false,
     true},
    // The login window left on screen by the switch to 2 goes with the next switch at the latest.
    {"2To1",
     {1, 2},
     1,
     {"close " + kLogin, kMakeLogin, "close " + kMain, "load " + kLogin, "activate"},
     true,
     false},
    {"2To2", {1, 2}, 2, {"close " + kLogin, "load " + kMain, "activate"}, false, true},
    {"2To4",
     {1, 2},
     4,
     {"close " + kLogin, "show " + kMain, "load " + kMain, "activate"},
     false,
     true},
    {"4To1", {1, 4}, 1, {kMakeLogin, "close " + kMain, "load " + kLogin, "activate"}, true, false},
    {"4To2", {1, 4}, 2, {"load " + kMain, "activate"}, false, true},
    {"4To4", {1, 4}, 4, {"show " + kMain, "load " + kMain, "activate"}, false, true},
};

INSTANTIATE_TEST_SUITE_P(Types, WindowSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowFixture, LoadFinishedCallbacksBringWindowsForwardAfterTheirDelays) {
    delegate->showWindowWithType(1);
    auto login = held(E::Login);
    EXPECT_FALSE(delegate->canReopenLoginWindow());
    clockScope.advance(5.0);  // the page has not loaded: nothing comes forward
    EXPECT_FALSE(login->visible);
    EXPECT_FALSE(delegate->canReopenLoginWindow());

    login->pageLoaded();
    clockScope.advance(0.49);
    EXPECT_FALSE(login->visible);
    clockScope.advance(0.02);
    EXPECT_TRUE(login->visible);
    EXPECT_TRUE(delegate->canReopenLoginWindow());

    delegate->showWindowWithType(2);
    auto main = held(E::Main);
    main->pageLoaded();
    clockScope.advance(0.99);
    EXPECT_FALSE(main->visible);
    clockScope.advance(0.02);
    EXPECT_TRUE(main->visible);

    // A second switch to 2 keeps the window and brings it forward only after the reload.
    main->visible = false;
    delegate->showWindowWithType(2);
    EXPECT_EQ(held(E::Main), main);
    clockScope.advance(3.0);
    EXPECT_FALSE(main->visible);
    main->pageLoaded();
    clockScope.advance(1.01);
    EXPECT_TRUE(main->visible);

    // The callback runs once: a later load (a reload by Ctrl+R) brings nothing forward.
    main->visible = false;
    main->pageLoaded();
    clockScope.advance(2.0);
    EXPECT_FALSE(main->visible);
}

TEST_F(WindowFixture, TheLoginWindowStaysOnScreenUntilTheMainWindowHasComeForward) {
    delegate->showWindowWithType(1);
    auto login = held(E::Login);
    login->pageLoaded();
    clockScope.advance(0.5);
    ASSERT_TRUE(login->visible);

    delegate->showWindowWithType(2);
    // Forgotten by the switch, yet still on screen: no empty screen between the two windows.
    EXPECT_EQ(delegate->heldController(E::Login), nullptr);
    EXPECT_EQ(delegate->leavingLoginWindow(), login);
    EXPECT_TRUE(login->visible);
    auto main = held(E::Main);
    clockScope.advance(10.0);  // the desktop page is still loading
    EXPECT_TRUE(login->visible);
    journal->steps.clear();
    main->pageLoaded();
    clockScope.advance(1.0);
    // The main window comes forward first, then the login window goes.
    EXPECT_EQ(loginAndMainSteps(), (Steps{"show " + kMain, "close " + kLogin}));
    EXPECT_FALSE(login->visible);
    EXPECT_EQ(delegate->leavingLoginWindow(), nullptr);
    // Its close was the program's: no keeps-running notice.
    EXPECT_FALSE(journal->contains("keeps running notice"));
}

TEST_F(WindowFixture, AStaleLoginCallbackDoesNotTouchANewerWindow) {
    delegate->showWindowWithType(1);
    auto first = held(E::Login);
    first->pageLoaded();
    delegate->showWindowWithType(2);  // forgets the login window before its callback runs
    clockScope.advance(1.0);
    EXPECT_FALSE(first->visible);
    EXPECT_FALSE(delegate->canReopenLoginWindow() && delegate->currentWindowType() == 1);
}

TEST_F(WindowFixture, ReopenFollowsTheCurrentTypeAndTheLoginPageState) {
    EXPECT_TRUE(delegate->applicationShouldHandleReopen());  // type 0: nothing
    EXPECT_TRUE(journal->steps.empty());

    delegate->showWindowWithType(1);
    auto login = held(E::Login);
    journal->steps.clear();
    EXPECT_TRUE(delegate->applicationShouldHandleReopen());  // still loading: nothing
    EXPECT_FALSE(login->visible);
    login->pageLoaded();
    clockScope.advance(0.5);
    login->visible = false;
    EXPECT_TRUE(delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(login->visible);

    delegate->showWindowWithType(2);
    auto main = held(E::Main);
    main->closeByUser();  // closing by hand keeps the controller (the setting is off)
    EXPECT_EQ(held(E::Main), main);
    EXPECT_TRUE(delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(main->visible);

    // Back to 1: reopening waits for the login page again.
    delegate->showWindowWithType(1);
    EXPECT_FALSE(delegate->canReopenLoginWindow());
    journal->steps.clear();
    delegate->applicationShouldHandleReopen();
    EXPECT_FALSE(journal->contains("show " + kLogin));
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(WindowFixture, MainWindowClosedByHandQuitsOnlyWhenSetToAndAfterTheTeardown) {
    ZMFunctionTools::updateMainWindowCloseQuitApp(false);
    delegate->showWindowWithType(2);
    held(E::Main)->closeByUser();
    EXPECT_FALSE(journal->contains("teardown transfers"));

    ZMFunctionTools::updateMainWindowCloseQuitApp(true);
    held(E::Main)->closeByUser();
    EXPECT_TRUE(journal->contains("teardown transfers"));
    EXPECT_FALSE(journal->contains("exit now"));
    ASSERT_TRUE(platform->pendingTeardown);
    // The fake keeps the callback, which holds the platform: take it out before running it.
    auto teardownDone = std::move(platform->pendingTeardown);
    platform->pendingTeardown = nullptr;
    teardownDone();
    EXPECT_TRUE(journal->contains("exit now"));
    EXPECT_FALSE(journal->contains("terminate"));  // ends at once, without the shutdown steps
    ZMFunctionTools::updateMainWindowCloseQuitApp(false);
}

TEST_F(WindowFixture, ClosingTheLastWindowByHandSaysOnceThatTheProgramKeepsRunning) {
    ZMFunctionTools::updateMainWindowCloseQuitApp(false);
    delegate->showWindowWithType(1);
    held(E::Login)->closeByUser();
    EXPECT_TRUE(journal->contains("keeps running notice"));
    held(E::Login)->showWindow();
    delegate->showWindowWithType(2);
    journal->steps.clear();
    held(E::Main)->closeByUser();
    delegate->applicationShouldHandleReopen();
    held(E::Main)->closeByUser();
    // Once per run.
    EXPECT_FALSE(journal->contains("keeps running notice"));
    // Page windows closing by hand, and the program's own closes, never say it.
    delegate->controller(E::Feedback)->showWindow();
    std::static_pointer_cast<FakeWindowController>(delegate->heldController(E::Feedback))
        ->closeByUser();
    EXPECT_FALSE(journal->contains("keeps running notice"));
}

TEST_F(WindowFixture, NoKeepsRunningNoticeWhenClosingTheMainWindowQuits) {
    ZMFunctionTools::updateMainWindowCloseQuitApp(true);
    delegate->showWindowWithType(2);
    held(E::Main)->closeByUser();
    EXPECT_TRUE(journal->contains("teardown transfers"));
    EXPECT_FALSE(journal->contains("keeps running notice"));
    ZMFunctionTools::updateMainWindowCloseQuitApp(false);
}

TEST_F(WindowFixture, AboutAndGuideOpenOverTheWindowThatAskedForThem) {
    delegate->showWindowWithType(1);
    auto login = held(E::Login);
    platform->front = login->window();
    delegate->showAboutUsAction();
    EXPECT_EQ(held(E::About)->transientFor, login->window());
    EXPECT_TRUE(held(E::About)->visible);
    // The guide goes over the login window that asked for it, whatever is in front.
    platform->front = held(E::About)->window();
    delegate->showLoginGuideWindow();
    EXPECT_EQ(held(E::LoginGuide)->transientFor, login->window());
    // From the main window's menu, the same About window moves over the main window.
    delegate->showWindowWithType(2);
    platform->front = held(E::Main)->window();
    delegate->showAboutUsAction();
    EXPECT_EQ(held(E::About)->transientFor, held(E::Main)->window());
    // Asked while it is itself in front, it keeps its parent.
    platform->front = held(E::About)->window();
    delegate->showAboutUsAction();
    EXPECT_EQ(held(E::About)->transientFor, held(E::Main)->window());
}

TEST_F(WindowFixture, PageWindowClosedByHandIsForgotten) {
    auto photo = std::static_pointer_cast<FakeWindowController>(delegate->controller(E::Photo));
    photo->closeByUser();
    EXPECT_TRUE(photo->detached);
    EXPECT_EQ(delegate->heldController(E::Photo), nullptr);
    // The login window closed by hand stays held.
    delegate->showWindowWithType(1);
    held(E::Login)->closeByUser();
    EXPECT_NE(delegate->heldController(E::Login), nullptr);
}

TEST_F(WindowFixture, QueriesAndCloseOperationsNeverMakeAWindow) {
    EXPECT_FALSE(delegate->feedbackWindowHasOpen());
    EXPECT_FALSE(delegate->hadShowCameraWindow());
    EXPECT_EQ(delegate->feedbackWindow(), nullptr);
    delegate->closePhotoBrowserWindow();
    delegate->closeFeedbackWindow();
    delegate->cameraHasDelelted(std::nullopt);
    delegate->cameraHasDelelted(ShellServices::json{{"id", 1}});
    EXPECT_TRUE(journal->steps.empty());

    delegate->controller(E::Feedback);
    delegate->controller(E::Camera);
    EXPECT_TRUE(delegate->feedbackWindowHasOpen());
    EXPECT_TRUE(delegate->hadShowCameraWindow());
    delegate->closeFeedbackWindow();
    EXPECT_FALSE(delegate->feedbackWindowHasOpen());
}

// What the desktop page asks of the main window reaches it only while it is held; the full-screen
// steps act only when the window is not already in that state.
TEST_F(WindowFixture, TheDesktopPageControlsTheMainWindow) {
    using C = ShellServices::MainWindowControl;
    delegate->controlMainWindow(C::EnterFullScreen);
    delegate->changeMainWindowZoomFactor(1.25);
    EXPECT_TRUE(journal->steps.empty()) << "no main window is made for it";

    delegate->showWindowWithType(2);
    journal->steps.clear();
    for (C control : {C::EnterFullScreen, C::EnterFullScreen, C::LeaveFullScreen,
                      C::LeaveFullScreen, C::Miniaturize}) {
        delegate->controlMainWindow(control);
    }
    delegate->changeMainWindowZoomFactor(1.25);
    EXPECT_EQ(
        journal->steps,
        (Steps{"enter full screen ZMWebWindowController", "leave full screen ZMWebWindowController",
               "miniaturize ZMWebWindowController", "zoom ZMWebWindowController 1.250000"}));

    // Closing it by this command is a close by hand: with closing-quits on, the program ends
    // after the transfer module's teardown.
    ZMFunctionTools::updateMainWindowCloseQuitApp(true);
    journal->steps.clear();
    delegate->controlMainWindow(C::Close);
    EXPECT_EQ(journal->steps, (Steps{"close ZMWebWindowController", "teardown transfers"}));
    platform->pendingTeardown();
    EXPECT_TRUE(journal->contains("exit now"));
    ZMFunctionTools::updateMainWindowCloseQuitApp(false);

    journal->steps.clear();
    delegate->exitWithoutShutdownSteps();
    EXPECT_EQ(journal->steps, Steps{"exit now"});
}

TEST_F(WindowFixture, PageWindowsOpenWithWhatTheyShowAndLoadTheirPageOnce) {
    const std::string kCamera = "OVCameraWindowController";
    const std::string kPhoto = "OVPhotoBrowserWindowController";
    const std::string kBind = "OVBindCloudAccountWindowController";
    const std::string kFeedback = "OVFeedbackWindowController";
    using J = ShellServices::json;

    // The camera's description is in place before the page first loads; a second opening gives
    // the open window the new description without loading its page again.
    delegate->showCameraWindowWithInfo(J{{"id", "cam-1"}});
    delegate->showCameraWindowWithInfo(J{{"id", "cam-2"}});
    EXPECT_EQ(journal->steps,
              (Steps{"make Main/" + kCamera, "camera info " + kCamera, "load " + kCamera,
                     "show " + kCamera, "camera info " + kCamera, "show " + kCamera}));
    delegate->cameraHasDelelted(J{{"id", "cam-1"}});
    EXPECT_NE(delegate->heldController(E::Camera), nullptr) << "it shows cam-2 now";
    delegate->cameraHasDelelted(J{{"id", "cam-2"}});
    EXPECT_EQ(delegate->heldController(E::Camera), nullptr);

    journal->steps.clear();
    delegate->showPhotoBrowserWithFileList(J::array({{{"path", "/a.jpg"}}}));
    delegate->showPhotoBrowserWithFileList(J::array());
    EXPECT_EQ(journal->steps, (Steps{"make Main/" + kPhoto, "pictures " + kPhoto, "load " + kPhoto,
                                     "show " + kPhoto, "pictures " + kPhoto, "show " + kPhoto}));

    journal->steps.clear();
    delegate->showBindCloudAccountWindow();
    delegate->showBindCloudAccountWindow();
    delegate->showFeedbackWindow();
    EXPECT_TRUE(delegate->feedbackWindowHasOpen());
    EXPECT_EQ(journal->steps,
              (Steps{"make Main/" + kBind, "load " + kBind, "show " + kBind, "show " + kBind,
                     "make Login_nim/" + kFeedback, "load " + kFeedback, "show " + kFeedback}));
    delegate->closeBindCloudAccountWindow();
    EXPECT_EQ(delegate->heldController(E::BindCloudAccount), nullptr);
    EXPECT_TRUE(journal->contains("close " + kBind));
    EXPECT_TRUE(journal->contains("detach " + kBind));
}

TEST_F(WindowFixture, OtherPagesReachTheDesktopPageOnlyWhileItsWindowIsHeld) {
    delegate->bindTokenGetSuccess("tok");
    delegate->openDeviceFolderWithPath("/Photos", "0");
    EXPECT_TRUE(journal->steps.empty()) << "no main window is made for them";
    delegate->showWindowWithType(2);
    journal->steps.clear();
    delegate->bindTokenGetSuccess("tok");
    delegate->openDeviceFolderWithPath("/Photos", "1");
    EXPECT_EQ(journal->steps, (Steps{"bind token tok ZMWebWindowController",
                                     "folder /Photos 1 ZMWebWindowController"}));
}

struct CameraCase {
    const char* name;
    std::optional<ShellServices::json> shown;  // what the camera host reports
    std::optional<ShellServices::json> asked;  // what the page gives
    bool closed;
};

class CameraDeletedTest : public WindowFixture, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(CameraDeletedTest, ClosesOnlyTheCameraShown) {
    const CameraCase& c = GetParam();
    auto camera = std::static_pointer_cast<FakeWindowController>(delegate->controller(E::Camera));
    camera->cameraInfo = c.shown;
    delegate->cameraHasDelelted(c.asked);
    EXPECT_EQ(delegate->heldController(E::Camera) == nullptr, c.closed);
    EXPECT_EQ(camera->detached, c.closed);
    EXPECT_EQ(journal->contains("close OVCameraWindowController"), c.closed);
}

using J = ShellServices::json;
const CameraCase kCameraCases[] = {
    {"NoDictionaryAlwaysCloses", J{{"id", "cam-1"}}, std::nullopt, true},
    {"NoDictionaryNoInfoCloses", std::nullopt, std::nullopt, true},
    {"SameIdCloses", J{{"id", "cam-1"}, {"name", "Door"}}, J{{"id", "cam-1"}}, true},
    {"SameNumericIdCloses", J{{"id", 7}}, J{{"id", 7}}, true},
    {"OtherIdStays", J{{"id", "cam-1"}}, J{{"id", "cam-2"}}, false},
    {"TextAndNumberDiffer", J{{"id", "7"}}, J{{"id", 7}}, false},
    {"HostReportsNothing", std::nullopt, J{{"id", "cam-1"}}, false},
    {"HostWithoutId", J{{"name", "Door"}}, J{{"id", "cam-1"}}, false},
    {"AskedWithoutId", J{{"id", "cam-1"}}, J{{"name", "Door"}}, false},
    {"BothWithoutId", J::object(), J::object(), false},
};

INSTANTIATE_TEST_SUITE_P(Cameras, CameraDeletedTest, ::testing::ValuesIn(kCameraCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
