// The music window on screen, opened by file viewing and played on the real engine (the dummy
// audio output): the record turns while a track plays, the keyboard's media keys move through
// the list, and the playlist panel opened with a real click on the playlist button shows the
// tracks, removes one and clears the list.
#include "media/MediaFixtures.h"
#include "media/VLCAudioEngine.h"
#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "media/ui/BRMusicControllerView.h"
#include "media/ui/BRMusicCoverDeskView.h"
#include "media/ui/BRMusicPlayerControlBar.h"
#include "media/ui/BRMusicWindowController.h"
#include "media/ui/PlayerImages.h"
#include "media/ui/ZMMusicListBar.h"
#include "media/ui/ZMMusicListCollectionViewItem.h"
#include "media/ui/ZMMusicVolumeBar.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "shell/ZMControlAction.h"
#include "shell/ui/ShellUiSupport.h"
#include "support/FakeShell.h"
#include "support/TestSupport.h"
#include "support/ui/ScreenPicture.h"
#include "support/ui/XTestPointer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/settings.h>

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

using json = nlohmann::ordered_json;
using Kind = ShellServices::PlayerWindowKind;
using testing_support::waitFor;
using testing_support::XPointer;

std::string tone(const std::string& name, double seconds, double frequency, bool artwork) {
    const std::string folder = testing_support::sandboxRoot() + "/home/Music";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(media_fixture::writeToneWav(
        path, seconds, frequency,
        artwork ? media_fixture::pngPicture(96, 0xe0703aff) : std::vector<uint8_t>{}));
    return path;
}

class MusicWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gtk_init();
        Gtk::init_gtkmm_internals();
        VLCAudioEngine::setInstanceArguments({"--aout=adummy"});
        ZMFunctionTools::setShellServices(shell);
        BRGtkPlayerWindowFactory::install();
    }
    void TearDown() override {
        if (auto* window = shell->playerWindow(Kind::Music)) gtk_window_close(GTK_WINDOW(window));
        testing_support::spinFor(0.05);
        BRPlayerWindowFactory::setShared(nullptr);
        ZMFunctionTools::setShellServices(nullptr);
    }

    // Opens the files as the desktop page's open command does; the clicked one starts.
    BRMusicWindowController* open(const std::vector<std::string>& paths, size_t clicked) {
        json list = json::array();
        for (size_t i = 0; i < paths.size(); ++i) {
            json item = {{"path", paths[i]}, {"file_size", 1000}};
            if (i == clicked) item["is_click"] = true;
            list.push_back(item);
        }
        int calls = 0;
        ZMFunctionTools::shareFunctionTools().browseFileWithFilePaths(
            list, false, false, "", [&](int64_t code, const std::string&) {
                EXPECT_EQ(code, 0);
                ++calls;
            });
        EXPECT_TRUE(waitFor([&] { return calls > 0; }));
        auto* controller = dynamic_cast<BRMusicWindowController*>(
            BRPlayerWindowController::fromHandle(shell->playerWindow(Kind::Music)));
        EXPECT_TRUE(controller);
        EXPECT_TRUE(waitFor([&] {
            return controller && gtk_widget_get_mapped(GTK_WIDGET(controller->handle())) &&
                   controller->musicCtr() && controller->musicCtr()->get_width() > 0;
        }));
        return controller;
    }

    bool screenshot(BRMusicWindowController& window, const std::string& name) {
        testing_support::spinFor(0.3);
        return shell_ui_test::saveScreenshot(window.window(), name);
    }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
};

TEST_F(MusicWindowTest, ATrackPlaysWithTheRecordTurning) {
    auto* window = open(
        {tone("Morning Song.wav", 12, 440, false), tone("Evening Rain.wav", 12, 523, true)}, 0);
    ASSERT_TRUE(window);
    BRMusicControllerView& view = *window->musicCtr();
    BRMusicController& player = view.controller();
    ASSERT_TRUE(waitFor([&] { return player.playTitleBar().title() == "Morning Song.wav"; }, 15));
    EXPECT_EQ(window->window().get_title(), "Morning Song.wav");
    EXPECT_EQ(player.playControlBar().playLook().image, "music_stop") << "the pause look";
    ASSERT_TRUE(waitFor([&] { return player.turntable().rotateValue() <= -3 * M_PI / 8; }, 10));
    ASSERT_TRUE(waitFor([&] { return player.playControlBar().progressValue() > 0; }, 10));
    // A progress above 0 can still round to "00:00": the label follows once a second has passed.
    EXPECT_TRUE(
        waitFor([&] { return view.playControlBar().currentTimeLab().get_text() != "00:00"; }, 10));
    EXPECT_TRUE(waitFor([&] { return view.coverDeskView().framesDrawn() > 3; }))
        << "the record is redrawn as it turns";
    EXPECT_TRUE(screenshot(*window, "music-window-playing"));
    testing_support::saveScreenPicture(Gdk::Display::get_default(), "music-window-playing-screen");

    // While the record turns, a change of the times waits for its next frame rather than drawing
    // one of its own; a change of the buttons shows at once.
    BRMusicPlayerControlBarModel& bar = player.playControlBar();
    ASSERT_TRUE(waitFor([&] {
        return view.coverDeskView().frameScheduled() && bar.currentTimeText() != "00:00" &&
               view.playControlBar().currentTimeLab().get_text().raw() == bar.currentTimeText();
    }));
    const std::string shown = view.playControlBar().currentTimeLab().get_text().raw();
    bar.updateMediaProgressIsEnd(true);
    EXPECT_EQ(view.playControlBar().currentTimeLab().get_text().raw(), shown);
    bar.updatePlayerState(false);
    EXPECT_EQ(view.playControlBar().controlBtn().normalImage(), player_images::named("music_start"))
        << "the play button's look is not held back";
    bar.updatePlayerState(true);
    EXPECT_EQ(view.playControlBar().currentTimeLab().get_text().raw(), bar.currentTimeText())
        << "and the times with it";

    // The volume button opens the popup at the shared volume; a click elsewhere closes it.
    XPointer volume(view.playControlBar().volumeBtn());
    if (!volume.available()) GTEST_SKIP() << "needs an X server with the test extension";
    volume.click(18, 18);
    ASSERT_TRUE(waitFor([&] { return view.musicVolumeBar().get_visible(); }));
    EXPECT_EQ(view.musicVolumeBar().volumeValueLab().get_text(), "30%");
    EXPECT_EQ(view.playControlBar().volumeBtn().normalImage(),
              player_images::named("music_volume"));
    EXPECT_TRUE(screenshot(*window, "music-window-volume"));
    XPointer background(view);
    background.click(40, 40);
    ASSERT_TRUE(waitFor([&] { return !view.musicVolumeBar().get_visible(); }));

    // The keyboard's next key moves to the next track while the window is in front, as the
    // right arrow does.
    testing_support::XKeyboard keyboard(window->window());
    keyboard.press(GDK_KEY_Shift_L);
    ASSERT_TRUE(waitFor([&] { return window->window().is_active(); }));
    keyboard.press(GDK_KEY_AudioNext);
    ASSERT_TRUE(waitFor([&] { return player.playTitleBar().title() == "Evening Rain.wav"; }, 15));
    EXPECT_EQ(player.musicIndex(), 1);

    // A real click on the play button pauses: the record stops where it is.
    XPointer pointer(view.playControlBar().controlBtn());
    pointer.click(24, 24);
    ASSERT_TRUE(waitFor([&] { return player.playControlBar().playLook().image == "music_start"; }));
    EXPECT_FALSE(player.turntable().needShowAnimation());
    EXPECT_FALSE(player.player()->isPlaying());

    // Hidden, the window schedules no redraw and leaves its labels alone while the engine's time
    // goes on; shown again, it catches up and turns on.
    player.playControlBar().controlPlayAction();
    ASSERT_TRUE(waitFor([&] { return player.player()->isPlaying(); }));
    ASSERT_TRUE(waitFor([&] { return view.coverDeskView().frameScheduled(); }));
    window->window().set_visible(false);
    ASSERT_TRUE(waitFor([&] { return !view.get_mapped(); }));
    EXPECT_FALSE(view.coverDeskView().frameScheduled());
    const uint64_t framesHidden = view.coverDeskView().framesDrawn();
    const std::string shownTime = view.playControlBar().currentTimeLab().get_text().raw();
    ASSERT_TRUE(waitFor([&] { return player.playControlBar().currentTimeText() != shownTime; }, 5));
    testing_support::spinFor(0.3);
    EXPECT_EQ(view.playControlBar().currentTimeLab().get_text().raw(), shownTime);
    EXPECT_EQ(view.coverDeskView().framesDrawn(), framesHidden);
    window->window().set_visible(true);
    ASSERT_TRUE(waitFor([&] { return view.get_mapped(); }));
    // Caught up when shown; later times show with the record's frames.
    EXPECT_NE(view.playControlBar().currentTimeLab().get_text().raw(), shownTime);
    EXPECT_TRUE(waitFor([&] {
        return view.playControlBar().currentTimeLab().get_text().raw() ==
               player.playControlBar().currentTimeText();
    }));
    EXPECT_TRUE(view.coverDeskView().frameScheduled());
    EXPECT_TRUE(waitFor([&] { return view.coverDeskView().framesDrawn() > framesHidden; }));
}

TEST_F(MusicWindowTest, ThePlaylistPanelShowsRemovesAndClearsTracks) {
    auto* window =
        open({tone("Morning Song.wav", 12, 440, false), tone("Evening Rain.wav", 12, 523, true),
              tone("Night Drive.wav", 12, 587, false), tone("Old Friends.wav", 12, 659, true)},
             1);
    ASSERT_TRUE(window);
    BRMusicControllerView& view = *window->musicCtr();
    BRMusicController& player = view.controller();
    ASSERT_TRUE(waitFor([&] { return player.playTitleBar().title() == "Evening Rain.wav"; }, 15));

    XPointer pointer(view.playControlBar().playListBtn());
    if (!pointer.available()) GTEST_SKIP() << "needs an X server with the test extension";
    pointer.click(18, 18);
    ZMMusicListBar& panel = view.musicListBar();
    ASSERT_TRUE(waitFor([&] {
        return !player.musicListBar().isHidden() && !player.musicListBar().isAnimation() &&
               panel.slideOffset() == 0 && panel.rowAt(3);
    }));
    const std::string format =
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("total_music_number");
    EXPECT_EQ(panel.totalMusicCountLab().get_text().raw(),
              ZMFunctionTools::formatWithObjects(format, {"4"}));
    EXPECT_FALSE(panel.emptyTipLab().get_visible());
    ZMMusicListCollectionViewItem* current = panel.rowAt(1);
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->playingFlagShown());
    EXPECT_EQ(current->musicNameLab().get_text(), "Evening Rain.wav");
    // The tracks with artwork get it as their thumbnail.
    EXPECT_TRUE(waitFor([&] { return current->model().thumbnail() != nullptr; }));
    EXPECT_FALSE(panel.rowAt(0)->playingFlagShown());
    EXPECT_TRUE(screenshot(*window, "music-window-playlist"));

    // Removing a row that is not the current one keeps the track playing.
    XPointer rowPointer(panel.rowAt(3)->deleteBtn());
    rowPointer.click(14, 14);
    ASSERT_TRUE(waitFor([&] {
        return panel.totalMusicCountLab().get_text().raw() ==
               ZMFunctionTools::formatWithObjects(format, {"3"});
    }));
    EXPECT_EQ(player.musicIndex(), 1);
    EXPECT_EQ(player.playTitleBar().title(), "Evening Rain.wav");

    // Clearing the list lets go of the engine and shows the tip.
    XPointer cleanPointer(panel.cleanBtn());
    cleanPointer.click(15, 15);
    ASSERT_TRUE(waitFor([&] { return panel.emptyTipLab().get_visible(); }));
    EXPECT_EQ(panel.totalMusicCountLab().get_text().raw(),
              ZMFunctionTools::formatWithObjects(format, {"0"}));
    EXPECT_EQ(player.player(), nullptr);
    // The times go back to zero with the record's last frame.
    EXPECT_TRUE(
        waitFor([&] { return view.playControlBar().currentTimeLab().get_text() == "00:00"; }));
    EXPECT_TRUE(screenshot(*window, "music-window-playlist-empty"));

    // The collapse button slides the panel out.
    XPointer hidePointer(panel.hideBtn());
    hidePointer.click(20, 12);
    ASSERT_TRUE(waitFor([&] { return !panel.get_visible(); }));
    EXPECT_TRUE(player.musicListBar().isHidden());
}

// The panel on the program's clock: a show pressed while it slides out brings it back, and once
// in, the list stands scrolled so that the current track (the 9th of 12) is in sight. With the
// panel closed the player's controls stand in the middle of the window. Screenshots in light
// English and dark Chinese.
TEST_F(MusicWindowTest, ThePanelReturnsWhenShownDuringItsSlideOutWithTheCurrentTrackInSight) {
    std::vector<std::string> songs;
    for (int i = 1; i <= 12; ++i) {
        songs.push_back(tone("Track " + std::to_string(i) + ".wav", 20, 300 + 20 * i, false));
    }
    struct Pass {
        bool dark;
        const char* language;
    };
    for (const Pass& pass : {Pass{false, "en"}, Pass{true, "zh-Hans"}}) {
        SCOPED_TRACE(pass.language);
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = pass.dark;
        UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                       UserDefaults::json::array({pass.language}));
        testing_support::ManualClockScope clock;
        auto* window = open(songs, 8);
        ASSERT_TRUE(window);
        BRMusicControllerView& view = *window->musicCtr();
        BRMusicController& player = view.controller();
        ZMMusicListBar& panel = view.musicListBar();
        ZMMusicListBarModel& model = player.musicListBar();
        auto frameIn = [&](Gtk::Widget& part) {
            double x = 0, y = 0;
            part.translate_coordinates(view, 0, 0, x, y);
            return std::pair{x, y};
        };
        // Closed: the controls in the middle of the window.
        ASSERT_TRUE(waitFor([&] { return view.playControlBar().get_width() > 0; }));
        const double middle = frameIn(view.playControlBar()).first +
                              view.playControlBar().get_width() / 2.0 - view.get_width() / 2.0;
        EXPECT_LE(std::abs(middle), 1.0) << "the controls stand in the middle";

        // A press sends its action a tenth of a second later on the program's clock.
        auto press = [&](Gtk::Widget& button, ZMControlAction& action, double x, double y) {
            SCOPED_TRACE(G_OBJECT_TYPE_NAME(button.gobj()));
            XPointer pointer(button);
            pointer.click(x, y);
            EXPECT_TRUE(waitFor([&] { return action.isPending(); }));
            clock.advance(ZMControlAction::kSendDelay);
        };
        XPointer probe(view);
        if (!probe.available()) GTEST_SKIP() << "needs an X server with the test extension";
        ZMHoverImgBtn& listButton = view.playControlBar().playListBtn();
        press(listButton, listButton.model().targetAction(), 18, 18);
        ASSERT_TRUE(model.isAnimation());
        clock.advance(ZMMusicListBarModel::kSlideSeconds);
        clock.advance(0);
        auto panelInPlace = [&] {
            return !panel.sliding() && panel.get_mapped() &&
                   std::abs(frameIn(panel).first + ZMMusicListBar::kWidth +
                            BRMusicControllerView::kListBarInset - view.get_width()) < 1;
        };
        ASSERT_TRUE(waitFor(panelInPlace));

        // Collapse, and show again before the slide out has ended.
        press(panel.hideBtn(), panel.hideBtn().model().targetAction(), 20, 12);
        ASSERT_TRUE(model.isAnimation());
        clock.advance(ZMMusicListBarModel::kSlideSeconds / 2);
        // Pressed while the panel and, with it, the button still move on screen.
        listButton.pressed();
        clock.advance(ZMControlAction::kSendDelay);
        EXPECT_FALSE(model.isHidden());
        clock.advance(ZMMusicListBarModel::kSlideSeconds);
        clock.advance(0);
        // On screen where it belongs, whatever the drawn slide was doing.
        ASSERT_TRUE(waitFor(panelInPlace)) << frameIn(panel).first;
        // With the panel open the controls move aside so that it covers none of them.
        EXPECT_LE(frameIn(view.playControlBar()).first + view.playControlBar().get_width(),
                  frameIn(panel).first);

        // The current track is in sight in the list: scrolled by the list itself, not merely
        // asked for.
        auto vadjustment = panel.scrollView().scrolledWindow().get_vadjustment();
        ZMMusicListCollectionViewItem* current = nullptr;
        ASSERT_TRUE(waitFor([&] {
            current = panel.rowAt(8);
            if (!current || !current->get_mapped()) return false;
            double x = 0, y = 0;
            current->translate_coordinates(panel.scrollView(), 0, 0, x, y);
            return vadjustment->get_value() > 0 && y >= 0 &&
                   y + current->get_height() <= panel.scrollView().get_height();
        })) << "scrolled to "
            << vadjustment->get_value();
        EXPECT_TRUE(current->playingFlagShown());
        EXPECT_EQ(current->musicNameLab().get_text(), "Track 9.wav");
        EXPECT_EQ(panel.totalMusicCountLab().get_text().raw(),
                  pass.language[0] == 'e' ? "12 tracks" : "共 12 首");

        EXPECT_TRUE(screenshot(*window, std::string("music-window-playlist-current-") +
                                            (pass.dark ? "dark-zh" : "light-en")));

        // The row's delete button takes presses at its right edge, where the list's scroller
        // lies while it is idle and not drawn.
        ZMMusicListCollectionViewItem* last = nullptr;
        ASSERT_TRUE(waitFor([&] {
            last = panel.rowAt(11);
            return last && last->get_mapped() && last->deleteBtn().get_width() > 0;
        }));
        // The scroller shows while the list scrolls and goes a second after.
        clock.advance(ZMMusicListScroller::kIdleSeconds + 0.1);
        ASSERT_FALSE(panel.scrollView().verticalScroller().shown());
        ZMHoverImgBtn& remove = last->deleteBtn();
        double bx = 0, by = 0;
        remove.translate_coordinates(panel.scrollView(), 0, 0, bx, by);
        // A point of the button under the scroller's band at the right edge.
        const double band = panel.scrollView().get_width() - ZMMusicListScroller::kThickness;
        const double under = (std::max(band, bx) + bx + remove.get_width()) / 2.0;
        ASSERT_GT(bx + remove.get_width(), band + 1) << "the button reaches under the scroller";
        press(remove, remove.model().targetAction(), under - bx, remove.get_height() / 2.0);
        ASSERT_TRUE(waitFor([&] { return player.playMusics()->size() == 11; }))
            << "the press reached the delete button";
        EXPECT_TRUE(waitFor([&] {
            return panel.totalMusicCountLab().get_text().raw() ==
                   (pass.language[0] == 'e' ? "11 tracks" : "共 11 首");
        }));
        clock.advance(ZMMusicListBarModel::kReloadCompletionSeconds);
        gtk_window_close(window->handle());
        ASSERT_TRUE(waitFor([&] { return shell->playerWindow(Kind::Music) == nullptr; }));
        testing_support::spinFor(0.05);
    }
    Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;
    UserDefaults::standardUserDefaults().removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
}

TEST_F(MusicWindowTest, ClosingLetsGoOfTheEngineAndAReopenedWindowPlaysAgain) {
    const std::string song = tone("Morning Song.wav", 12, 440, false);
    auto* window = open({song}, 0);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitFor(
        [&] {
            return window->musicCtr()->controller().playTitleBar().title() == "Morning Song.wav";
        },
        15));
    auto engine = ZMFunctionTools::shareFunctionTools().vlcAudioPlayer();
    ASSERT_TRUE(engine);
    gtk_window_close(window->handle());
    EXPECT_EQ(shell->playerWindow(Kind::Music), nullptr);
    EXPECT_TRUE(waitFor([&] { return !engine->isPlaying(); }));

    auto* again = open({song}, 0);
    ASSERT_TRUE(again);
    EXPECT_TRUE(waitFor(
        [&] {
            return again->musicCtr()->controller().playTitleBar().title() == "Morning Song.wav";
        },
        15));
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().vlcAudioPlayer(), engine) << "one per process";
    EXPECT_TRUE(engine->isPlaying());
}

}  // namespace

namespace {

// A cover that shows which way it turns: red on its left half, blue on its right, a white bar
// across its top.
std::shared_ptr<const BRMusicTurntable::Bytes> lopsidedCover() {
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 96, 96);
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(0.9, 0.1, 0.1);
    cr->rectangle(0, 0, 48, 96);
    cr->fill();
    cr->set_source_rgb(0.1, 0.2, 0.9);
    cr->rectangle(48, 0, 48, 96);
    cr->fill();
    cr->set_source_rgb(1, 1, 1);
    cr->rectangle(0, 0, 96, 20);
    cr->fill();
    surface->flush();
    GBytesRef bytes(g_bytes_new(surface->get_data(),
                                static_cast<gsize>(surface->get_stride()) * surface->get_height()));
    GObjectRef<GdkTexture> texture(gdk_memory_texture_new(
        96, 96, GDK_MEMORY_DEFAULT, bytes.get(), static_cast<gsize>(surface->get_stride())));
    GBytesRef png(gdk_texture_save_to_png_bytes(texture.get()));
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(png.get(), &size));
    return std::make_shared<const BRMusicTurntable::Bytes>(data, data + size);
}

// The cover area drawn at `now` as for the cairo renderer or as for the others, rendered by one
// cairo renderer so that the two can be compared pixel by pixel.
std::vector<uint8_t> renderCoverDesk(BRMusicCoverDeskView& view, GskRenderer* renderer, double now,
                                     bool cairo) {
    GtkSnapshot* snapshot = gtk_snapshot_new();
    view.drawAt(snapshot, now, cairo);
    std::unique_ptr<GskRenderNode, GRelease<gsk_render_node_unref>> node(
        gtk_snapshot_free_to_node(snapshot));
    const graphene_rect_t area =
        GRAPHENE_RECT_INIT(0, 0, BRMusicCoverDeskView::kWidth, BRMusicCoverDeskView::kHeight);
    GObjectRef<GdkTexture> texture(gsk_renderer_render_texture(renderer, node.get(), &area));
    std::vector<uint8_t> pixels(static_cast<size_t>(BRMusicCoverDeskView::kWidth) *
                                BRMusicCoverDeskView::kHeight * 4);
    gdk_texture_download(texture.get(), pixels.data(), BRMusicCoverDeskView::kWidth * 4);
    return pixels;
}

// Pixels of `a` and `b` that differ by more than a rounding or edge filtering could.
size_t pixelsApart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t apart = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        int largest = 0;
        for (size_t c = 0; c < 4; ++c) largest = std::max(largest, std::abs(a[i + c] - b[i + c]));
        apart += largest > 40 ? 1 : 0;
    }
    return apart;
}

}  // namespace

// With the cairo renderer the label is copied from pictures made once per angle and the still
// layers are cut around it; what is on screen must be what turning the label in place gives,
// for every kind of frame: at rest, mid-step, with the arm swinging, past a full turn.
TEST(MusicCoverDeskTest, TheLabelsPicturesLookAsTheLabelTurnedInPlace) {
    gtk_init();
    Gtk::init_gtkmm_internals();
    testing_support::ManualClockScope clock;
    auto now = [&] { return dispatch::clock().now(); };
    BRMusicTurntable turntable;
    turntable.setCoverImage(lopsidedCover());
    auto* view = Gtk::make_managed<BRMusicCoverDeskView>(turntable);
    g_object_ref_sink(view->gobj());
    GObjectRef<GskRenderer> renderer(gsk_cairo_renderer_new());
    ASSERT_TRUE(gsk_renderer_realize(renderer.get(), nullptr, nullptr));

    turntable.createLayerOnCoverDeskView();
    const std::vector<uint8_t> atRest = renderCoverDesk(*view, renderer.get(), now(), true);
    struct Case {
        const char* what;
        double advance;
    };
    const Case cases[] = {
        {"at rest", 0},
        {"three frames into the first step", 3 * BRMusicTurntable::kFrameSeconds},
        {"three steps on", 1.5},
        {"the arm half way down its first swing", 1.5},
        {"the arm swinging back up", 1.0},
        {"past a full turn", 5.0},
    };
    for (const Case& c : cases) {
        clock.advance(c.advance);
        const std::vector<uint8_t> cached = renderCoverDesk(*view, renderer.get(), now(), true);
        const std::vector<uint8_t> turned = renderCoverDesk(*view, renderer.get(), now(), false);
        EXPECT_LT(pixelsApart(cached, turned), 60u) << c.what;
        if (c.advance > 0) {
            EXPECT_GT(pixelsApart(cached, atRest), 300u) << c.what << " moved";
        }
    }
    // One picture per angle drawn, a turn's worth at most, and made again for new cover art.
    EXPECT_LE(view->labelPicturesMade(), static_cast<size_t>(BRMusicCoverDeskView::kLabelAngles));
    EXPECT_GE(view->labelPicturesMade(), 5u);
    turntable.setDefaultCoverImages();
    EXPECT_EQ(view->labelPicturesMade(), 0u);
    const std::vector<uint8_t> cached = renderCoverDesk(*view, renderer.get(), now(), true);
    EXPECT_LT(pixelsApart(cached, renderCoverDesk(*view, renderer.get(), now(), false)), 60u);
    EXPECT_EQ(view->labelPicturesMade(), 1u);

    view->detach();
    gsk_renderer_unrealize(renderer.get());
    g_object_unref(view->gobj());
}

TEST(MusicCoverDeskTest, AnglesMapOntoTheLabelsPictures) {
    const double frame = BRMusicTurntable::kFrameAngle;
    EXPECT_NEAR(frame * BRMusicCoverDeskView::kLabelAngles, 2 * M_PI, 1e-12) << "one turn";
    const struct {
        double angle;
        int index;
    } cases[] = {
        {0, 0},
        {-frame, 1},        // clockwise is forward
        {-0.4 * frame, 0},  // the nearest
        {-0.6 * frame, 1},
        {-2 * M_PI, 0},  // a whole turn later
        {-2 * M_PI - 3 * frame, 3},
        {frame, 127},             // anticlockwise of the start
        {-50 * M_PI - frame, 1},  // many turns on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BRMusicCoverDeskView::labelAngleIndex(c.angle), c.index) << c.angle;
    }
}
