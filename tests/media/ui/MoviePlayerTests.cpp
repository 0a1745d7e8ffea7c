// The video player on libvlc under a display, on clips made in the test: frames reach the
// picture, time events move the bar, the end of an item moves on to the next, a stream that
// fails shows the error view whose replay button plays it again, and a device video plays
// through the simulated transcoder. Screenshots of the player with its bars, a popup and a toast,
// and of the error view.
#include "media/BRMoviePlayerController.h"
#include "media/BRVlcVideoEngine.h"
#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "media/ui/BRMoviePlayerWindowController.h"
#include "media/ui/BRMovieResolutionBar.h"
#include "media/ui/BRPlayerControlBar.h"
#include "media/ui/BRVideoFrameView.h"
#include "platform/KeepWakeAssertion.h"
#include "platform/UserDefaults.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "shell/ui/ShellUiSupport.h"
#include "sim/SimFileService.h"
#include "sim/SimMediaClip.h"
#include "sim/SimTranscoder.h"
#include "sim/Simulator.h"
#include "support/FakeShell.h"
#include "support/TestSupport.h"
#include "support/ui/XTestPointer.h"
#include "tests/media/MoviePlayerFakes.h"
#include "tests/services/RoutingFixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/settings.h>

#include <chrono>
#include <cmath>
#include <filesystem>

namespace {

using json = nlohmann::ordered_json;
using Kind = ShellServices::PlayerWindowKind;
using testing_support::waitFor;

// A clip whose left half is red and right half blue, with a bar moving across: small and short.
std::string makeClip(const std::string& name, int frames = 25) {
    const std::string path = testing_support::sandboxRoot() + "/home/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sim::ClipSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = frames;
    spec.paint = [](int, const sim::ClipPlanes& p) {
        for (int y = 0; y < p.height; ++y) std::fill_n(p.data[0] + y * p.linesize[0], p.width, 82);
        for (int y = 0; y < p.height / 2; ++y) {
            for (int x = 0; x < p.width / 2; ++x) {
                const bool left = x < p.width / 4;
                p.data[1][y * p.linesize[1] + x] = left ? 90 : 240;
                p.data[2][y * p.linesize[2] + x] = left ? 240 : 110;
            }
        }
    };
    EXPECT_TRUE(sim::writeClip(path, spec));
    return path;
}

// The player's windows on libvlc (no sound card: the dummy audio output).
struct PlayerOnScreen {
    void setUp(std::shared_ptr<FakeShell> withShell) {
        shell = std::move(withShell);
        gtk_init();
        Gtk::init_gtkmm_internals();
        BRVlcVideoEngine::setExtraArguments({"--aout=adummy"});
        KeepWakeAssertion::shared().setBackend(std::make_shared<NoPowerAssertions>());
        ZMFunctionTools::setShellServices(shell);
        BRGtkPlayerWindowFactory::install();
        ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(3);
    }
    void tearDown() {
        if (auto* window = shell->playerWindow(Kind::Movie)) gtk_window_close(GTK_WINDOW(window));
        waitFor([] { return BRPlayerWindowController::liveCount() == 0; });
        BRMoviePlayerController::resetVideoEngineForTesting();
        BRPlayerWindowFactory::setShared(nullptr);
    }

    static int64_t open(const json& list) { return openThroughFileViewing(list); }
    BRMoviePlayerWindowController* window() {
        return dynamic_cast<BRMoviePlayerWindowController*>(
            BRPlayerWindowController::fromHandle(shell->playerWindow(Kind::Movie)));
    }
    BRVideoFrameView& picture() { return BRVideoFrameView::shared(); }
    bool framesArrive(uint64_t after = 0) {
        return waitFor([&] { return picture().framesShown() > after; }, 10.0);
    }

    std::shared_ptr<FakeShell> shell;
};

class MoviePlayerTest : public ::testing::Test, public PlayerOnScreen {
  protected:
    void SetUp() override { setUp(std::make_shared<FakeShell>()); }
    void TearDown() override {
        tearDown();
        ZMFunctionTools::setShellServices(nullptr);
    }
};

// The device (the simulator) reached on the local network, its files served by the file
// service.
class DeviceMoviePlayerTest : public RoutingTest, public PlayerOnScreen {
  protected:
    void SetUp() override {
        RoutingTest::SetUp();
        manager().setIsLocalAreaDevice(true);
        setUp(std::make_shared<FakeShell>(gatewayPort));
        root = testing_support::sandboxRoot() + "/device";
        std::filesystem::create_directories(root + "/Videos");
        files = std::make_unique<sim::SimFileService>(sim.device(), root);
    }
    void TearDown() override {
        tearDown();
        files.reset();
        RoutingTest::TearDown();
    }
    std::string root;
    std::unique_ptr<sim::SimFileService> files;
};

}  // namespace

TEST_F(MoviePlayerTest, ALocalClipPlaysItsFramesMovesTheBarAndMovesOnAtItsEnd) {
    const std::string first = makeClip("First clip.mp4", 30);
    const std::string second = makeClip("Second clip.mp4", 60);
    ASSERT_EQ(open(json::array({{{"path", first}, {"is_click", true}}, {{"path", second}}})), 0);
    BRMoviePlayerWindowController* video = window();
    ASSERT_TRUE(video);
    BRMoviePlayerView& player = video->playerVC();
    ASSERT_TRUE(framesArrive());
    EXPECT_EQ(picture().get_parent()->get_parent(), &player) << "the picture is in this window";
    // Frames come top row first, in the clip's colours: red on the left, blue on the right.
    ASSERT_TRUE(waitFor([&] { return picture().pixelAt(10, 45).has_value(); }));
    const uint32_t left = *picture().pixelAt(10, 45), right = *picture().pixelAt(150, 45);
    EXPECT_GT((left >> 16) & 0xff, (left & 0xff) + 60) << std::hex << left << " is reddish";
    EXPECT_GT(right & 0xff, ((right >> 16) & 0xff) + 60) << std::hex << right << " is bluish";
    EXPECT_EQ(picture().textureWidth(), 160);
    EXPECT_EQ(player.titleBar().title(), "First clip.mp4");
    // Frames in memory stay few however many were played: libvlc's (three at most), the one
    // waiting, the one on screen and the one still being drawn from, and two spares.
    ASSERT_TRUE(framesArrive(12));
    EXPECT_LE(BRVlcVideoEngine::liveFrameBuffers(), 8);

    // Time events drive the bar: the total time shows the clip's length.
    ASSERT_TRUE(waitFor([&] { return player.controlBar().rightTimeLab().get_text() == "00:01"; }));

    // The end moves on to the next item, a second later.
    ASSERT_TRUE(waitFor([&] { return player.controller().movieIndex() == 1; }, 10.0));
    ASSERT_TRUE(waitFor([&] { return player.titleBar().title() == "Second clip.mp4"; }, 10.0));
    EXPECT_TRUE(waitFor([&] { return player.controlBar().rightTimeLab().get_text() == "00:02"; }));
}

TEST_F(DeviceMoviePlayerTest, AStreamThatFailsShowsTheErrorViewAndItsReplayButtonPlaysAgain) {
    std::filesystem::copy_file(makeClip("clip.mp4"), root + "/Videos/Trip.mp4");
    files->failNextDownloads(404, 1);
    ASSERT_EQ(open(json::array({{{"path", "/Videos/Trip.mp4"}}})), 0);
    BRMoviePlayerWindowController* video = window();
    ASSERT_TRUE(video);
    BRMoviePlayerView& player = video->playerVC();
    ASSERT_TRUE(waitFor([&] { return player.playErrorView() != nullptr; }, 10.0));
    EXPECT_FALSE(player.loadingView());
    ASSERT_TRUE(waitFor([&] { return player.playErrorView()->replayButton().get_width() > 0; }));
    testing_support::spinFor(0.2);
    EXPECT_TRUE(shell_ui_test::saveScreenshot(player, "video-player-error"));

    // The replay button, pressed as a person presses it.
    const uint64_t before = picture().framesShown();
    testing_support::XPointer pointer(player.playErrorView()->replayButton());
    if (pointer.available()) {
        pointer.click(45, 18);
    } else {
        player.playErrorView()->replayButton().pressed();
    }
    ASSERT_TRUE(framesArrive(before));
    EXPECT_EQ(player.playErrorView(), nullptr);
    EXPECT_TRUE(video->overlay().model().monitorInstalled()) << "the keys work again";
}

TEST_F(DeviceMoviePlayerTest, ADeviceVideoPlaysThroughTheTranscoderAndScreenshots) {
    sim::SimTranscoder transcoder(sim.device(), 3);
    ASSERT_TRUE(transcoder.ready());
    transcoder.setProgressValues({45});
    std::filesystem::copy_file(makeClip("clip.mp4"), root + "/Videos/Holiday 2024.mp4");
    manager().setDeviceSupportFunctionsDic(json{{"supportGlobalMode", 1}, {"transcoder", 1}});

    ASSERT_EQ(open(json::array({{{"path", "/Videos/Holiday 2024.mp4"}}})), 0);
    BRMoviePlayerWindowController* video = window();
    ASSERT_TRUE(video);
    BRMoviePlayerView& player = video->playerVC();
    ASSERT_TRUE(framesArrive());
    EXPECT_TRUE(player.controlBar().resolutionBtn().get_visible());

    // Choose high definition in the resolution popup.
    player.controller().controlBarClickResolution();
    ASSERT_TRUE(waitFor([&] { return player.resolutionBar().rows().size() == 4; }));
    ASSERT_TRUE(
        waitFor([&] { return player.isPopupShown(BRMoviePlayerViews::Popup::Resolution); }));
    ZMHoverTitleBtn* high = player.resolutionBar().rows()[1];
    EXPECT_EQ(high->myTag(), 2);
    high->pressed();
    ASSERT_TRUE(waitFor([&] { return !transcoder.liveSessions().empty(); }, 10.0));
    ASSERT_TRUE(
        waitFor([&] { return player.bottomToast().text() == "Switching resolution… 45%"; }));
    const uint64_t before = picture().framesShown();
    ASSERT_TRUE(framesArrive(before + 5)) << "frames of the transcoded stream";
    EXPECT_EQ(player.controlBar().resolutionBtn().title(), "HD");

    // Bars shown (the pointer's activity keeps them), the speed popup open and the toast
    // showing.
    player.controller().controlBarClickSpeed();
    ASSERT_TRUE(waitFor([&] {
        video->overlay().model().showBarCallback();
        return player.speedBar().get_opacity() > 0.99 && !player.barsHidden() &&
               player.frameOf(player.controlBar()).get_y() == player.get_height() - 20 - 89;
    }));
    EXPECT_TRUE(player.toastOnScreen());
    // The toast stands clear of the open popup, and back in the middle once the popup is gone.
    auto apart = [](const Gdk::Rectangle& a, const Gdk::Rectangle& b) {
        return a.get_x() + a.get_width() <= b.get_x() || b.get_x() + b.get_width() <= a.get_x() ||
               a.get_y() + a.get_height() <= b.get_y() || b.get_y() + b.get_height() <= a.get_y();
    };
    EXPECT_TRUE(waitFor([&] {
        return apart(player.frameOf(player.bottomToast()), player.frameOf(player.speedBar()));
    }));
    // The picture changes every frame: the shot is taken once a drawn frame is at hand.
    EXPECT_TRUE(waitFor(
        [&] { return shell_ui_test::saveScreenshot(player, "video-player-bars-popup-toast"); }));
    player.hidePopup(BRMoviePlayerViews::Popup::Speed);
    EXPECT_TRUE(waitFor([&] {
        const Gdk::Rectangle toast = player.frameOf(player.bottomToast());
        return !player.speedBar().get_visible() &&
               std::abs(2 * toast.get_x() + toast.get_width() - player.get_width()) <= 1;
    })) << "the toast goes back to the middle";

    // Closing the window stops the session on the device.
    gtk_window_close(video->handle());
    ASSERT_TRUE(waitFor([&] { return transcoder.liveSessions().empty(); }));
}

// The popups on the road a person takes, with real clicks on the control bar: each press of the
// speed button opens or closes its popup, the bars stay while the pointer rests on them, and the
// resolution chosen is the current row when the popup opens again (so the original can be chosen
// back). Screenshots of the popup after a change, in light English and dark Chinese.
TEST_F(DeviceMoviePlayerTest, PopupsOpenAtEveryPressAndTheChosenResolutionStaysCurrent) {
    sim::SimTranscoder transcoder(sim.device(), 40);
    ASSERT_TRUE(transcoder.ready());
    transcoder.setProgressValues({100});
    std::filesystem::copy_file(makeClip("clip.mp4", 250), root + "/Videos/Lake.mp4");
    manager().setDeviceSupportFunctionsDic(json{{"supportGlobalMode", 1}, {"transcoder", 1}});
    struct Pass {
        bool dark;
        const char* language;
        const char* high;
        const char* original;
    };
    for (const Pass& pass : {Pass{false, "en", "HD", "Original"}, Pass{true, "zh-Hans", "", ""}}) {
        SCOPED_TRACE(pass.language);
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = pass.dark;
        UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                       UserDefaults::json::array({pass.language}));
        ASSERT_EQ(open(json::array({{{"path", "/Videos/Lake.mp4"}}})), 0);
        BRMoviePlayerWindowController* video = window();
        ASSERT_TRUE(video);
        BRMoviePlayerView& player = video->playerVC();
        ASSERT_TRUE(framesArrive());
        BRPlayerControlBar& bar = player.controlBar();
        testing_support::XPointer pointer(bar);
        if (!pointer.available()) GTEST_SKIP() << "needs an X server with the test extension";
        auto clickOn = [](Gtk::Widget& widget, double x, double y) {
            testing_support::XPointer(widget).click(x, y);
        };
        auto restsOnControls = [&] {
            const BRListenMouseModel& model = video->overlay().model();
            return model.pointerOnControls && model.pointerOnControls();
        };
        // As a person does: the pointer comes onto the control bar (which shows) and rests.
        auto comeToTheBar = [&] {
            // Two moves over the picture: the pointer may already rest on one of the points.
            pointer.moveTo(player, player.get_width() / 3.0, player.get_height() / 2.0);
            pointer.moveTo(player, player.get_width() / 2.0, player.get_height() / 2.0);
            ASSERT_TRUE(waitFor([&] {
                return !player.barsHidden() &&
                       player.frameOf(bar).get_y() + 89 == player.get_height() - 20;
            })) << player.barsHidden()
                << " " << player.frameOf(bar).get_y() << " " << player.get_height();
            pointer.moveTo(bar, 231, 30);
        };
        comeToTheBar();

        // Every press of the speed button opens or closes the popup.
        auto speedShown = [&] {
            return player.speedBar().get_mapped() && player.speedBar().get_opacity() > 0.99;
        };
        for (int press = 0; press < 6; ++press) {
            SCOPED_TRACE(press);
            clickOn(bar.speedBtn(), bar.speedBtn().get_width() / 2.0, 18);
            ASSERT_TRUE(waitFor([&] { return speedShown(); })) << "the press opens it";
            clickOn(bar.speedBtn(), bar.speedBtn().get_width() / 2.0, 18);
            ASSERT_TRUE(waitFor([&] { return !player.speedBar().get_visible(); }))
                << "the next closes it";
        }
        // While the pointer rests on the control bar or on the title bar's window buttons, the
        // bars count it as activity and stay.
        EXPECT_TRUE(waitFor(restsOnControls)) << "on the control bar";
        pointer.moveTo(player.titleBar(), player.get_width() - 24.0, 32);
        EXPECT_TRUE(waitFor(restsOnControls)) << "by the close button";
        // The title and the window buttons share one band.
        auto middle = [&](Gtk::Widget& part) {
            double x = 0, y = 0;
            part.translate_coordinates(player.titleBar(), 0, part.get_height() / 2.0, x, y);
            return y;
        };
        EXPECT_LE(std::abs(middle(player.titleBar().titleLab()) -
                           middle(player.titleBar().endControls())),
                  1.0);
        comeToTheBar();

        // Choose high definition, then open the popup again: its row is the current one.
        clickOn(bar.resolutionBtn(), bar.resolutionBtn().get_width() / 2.0, 18);
        ASSERT_TRUE(waitFor([&] {
            return player.resolutionBar().rows().size() == 4 &&
                   player.resolutionBar().get_opacity() > 0.99;
        }));
        ZMHoverTitleBtn* high = player.resolutionBar().rows()[1];
        ASSERT_EQ(high->myTag(), 2);
        clickOn(*high, 96, 18);
        ASSERT_TRUE(waitFor([&] { return !transcoder.liveSessions().empty(); }, 10));
        ASSERT_TRUE(waitFor([&] { return !player.loadingView(); }, 10));
        const std::string highTitle = BRFileModel::resolutionTypeString(2);
        EXPECT_EQ(bar.resolutionBtn().title(), highTitle);
        if (*pass.high) {
            EXPECT_EQ(highTitle, pass.high);
        }
        comeToTheBar();
        clickOn(bar.resolutionBtn(), bar.resolutionBtn().get_width() / 2.0, 18);
        ASSERT_TRUE(waitFor([&] {
            return player.resolutionBar().rows().size() == 4 &&
                   player.resolutionBar().get_opacity() > 0.99;
        })) << "shown "
            << player.resolutionBar().isShown() << " fading "
            << player.resolutionBar().inAnimation() << " visible "
            << player.resolutionBar().get_visible() << " opacity "
            << player.resolutionBar().get_opacity() << " bars hidden " << player.barsHidden()
            << " pending " << bar.resolutionBtn().model().targetAction().isPending() << " loading "
            << (player.loadingView() != nullptr);
        const auto& rows = player.resolutionBar().rows();
        for (ZMHoverTitleBtn* row : rows) {
            EXPECT_EQ(row->isEnable(), row->myTag() != 2) << row->title() << " only HD is current";
        }
        EXPECT_TRUE(waitFor([&] {
            return shell_ui_test::saveScreenshot(
                player, std::string("video-resolution-popup-after-change-") +
                            (pass.dark ? "dark-zh" : "light-en"));
        }));

        // And back to the original, which plays straight from the device again.
        ASSERT_TRUE(waitFor([&] { return player.resolutionBar().get_opacity() > 0.99; }));
        ZMHoverTitleBtn* original = player.resolutionBar().rows().back();
        ASSERT_EQ(original->myTag(), 0);
        EXPECT_TRUE(original->isEnable());
        clickOn(*original, 96, 18);
        ASSERT_TRUE(waitFor([&] {
            return bar.resolutionBtn().title() == BRFileModel::resolutionTypeString(0);
        })) << bar.resolutionBtn().title();
        EXPECT_TRUE(waitFor([&] { return transcoder.liveSessions().empty(); }, 10));
        if (*pass.original) {
            EXPECT_EQ(bar.resolutionBtn().title(), pass.original);
        }
        comeToTheBar();
        clickOn(bar.resolutionBtn(), bar.resolutionBtn().get_width() / 2.0, 18);
        ASSERT_TRUE(waitFor([&] { return player.resolutionBar().get_opacity() > 0.99; }));
        for (ZMHoverTitleBtn* row : player.resolutionBar().rows()) {
            EXPECT_EQ(row->isEnable(), row->myTag() != 0) << row->title();
        }
        gtk_window_close(video->handle());
        ASSERT_TRUE(waitFor([&] { return BRPlayerWindowController::liveCount() == 0; }));
    }
    Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;
    UserDefaults::standardUserDefaults().removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
}
