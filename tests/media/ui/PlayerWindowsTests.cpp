// The player windows under a display: opened by file viewing, registered with the shell and
// forgotten when they close, full screen and back forwarded to their content, the overlay's
// events, the control bar's title buttons in both languages, and screenshots of both windows.
#include "media/BRMoviePlayerController.h"
#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "media/ui/BRMoviePlayerWindowController.h"
#include "media/ui/BRMusicWindowController.h"
#include "media/ui/BRPlayerControlBar.h"
#include "media/ui/BRPlayerStyle.h"
#include "media/ui/BRUnableView.h"
#include "platform/GObjectRef.h"
#include "platform/KeepWakeAssertion.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "shell/ui/ShellUiSupport.h"
#include "support/FakeShell.h"
#include "support/TestSupport.h"
#include "tests/media/MoviePlayerFakes.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <map>

namespace {

using json = nlohmann::ordered_json;
using Kind = ShellServices::PlayerWindowKind;
using testing_support::waitFor;

// A small local file; the size the page reports for it is recorded beside it.
std::map<std::string, uint64_t>& reportedSizes() {
    static std::map<std::string, uint64_t> sizes;
    return sizes;
}

std::string touch(const std::string& name, uint64_t reportedSize) {
    std::string path = testing_support::sandboxRoot() + "/home/" + name;
    testing_support::writeFile(path, "x");
    reportedSizes()[path] = reportedSize;
    return path;
}

json item(const std::string& path, bool click = false) {
    json i = {{"path", path}, {"file_size", reportedSizes()[path]}};
    if (click) i["is_click"] = true;
    return i;
}

int64_t open(const json& list) {
    return openThroughFileViewing(list);
}

// Renders the window (with its title bar) into build/screenshots/<name>.png.
bool saveScreenshot(GtkWindow* window, const std::string& name) {
    if (!waitFor([&] {
            return gtk_widget_get_mapped(GTK_WIDGET(window)) &&
                   gtk_widget_get_width(GTK_WIDGET(window)) > 0;
        })) {
        return false;
    }
    testing_support::spinFor(0.3);
    return shell_ui_test::saveScreenshot(*Glib::wrap(GTK_WIDGET(window)), name);
}

class PlayerWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gtk_init();
        Gtk::init_gtkmm_internals();
        ZMFunctionTools::setShellServices(shell);
        BRGtkPlayerWindowFactory::install();
        // The windows' tests play on a fake engine; the player's own tests use libvlc.
        BRMoviePlayerController::setVideoEngineFactory([e = engine] { return e; });
        BRMoviePlayerController::resetVideoEngineForTesting();
    }
    void TearDown() override {
        for (Kind kind : {Kind::Movie, Kind::Music}) {
            if (auto* window = shell->playerWindow(kind)) gtk_window_close(GTK_WINDOW(window));
        }
        testing_support::spinFor(0.05);
        BRPlayerWindowFactory::setShared(nullptr);
        ZMFunctionTools::setShellServices(nullptr);
    }

    BRPlayerWindowController* controller(Kind kind) {
        return BRPlayerWindowController::fromHandle(shell->playerWindow(kind));
    }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakeVideoEngine> engine = std::make_shared<FakeVideoEngine>();
};

}  // namespace

TEST_F(PlayerWindowsTest, OpenedByFileViewingRegisteredAndForgottenWhenClosed) {
    const std::string a = touch("Holiday 2024.mp4", 4'200'000), b = touch("Concert.mkv", 9'100);
    ASSERT_EQ(open(json::array({item(a), item(b, true)})), 0);
    GtkWindow* movie = GTK_WINDOW(shell->playerWindow(Kind::Movie));
    ASSERT_TRUE(movie);
    auto* video = dynamic_cast<BRMoviePlayerWindowController*>(controller(Kind::Movie));
    ASSERT_TRUE(video);
    EXPECT_TRUE(waitFor([&] { return gtk_widget_get_visible(GTK_WIDGET(movie)); }));
    EXPECT_EQ(video->playerVC().controller().playMoives().size(), 2u);
    EXPECT_EQ(video->playerVC().controller().movieIndex(), 1);
    EXPECT_EQ(video->content().currentName(), "Concert.mkv");
    EXPECT_STREQ(gtk_window_get_title(movie), "Concert.mkv");
    EXPECT_TRUE(waitFor([&] { return engine->url.find("Concert.mkv") != std::string::npos; }))
        << "the player plays the clicked item";

    // A second list reuses the window.
    ASSERT_EQ(open(json::array({item(a, true)})), 0);
    EXPECT_EQ(GTK_WINDOW(shell->playerWindow(Kind::Movie)), movie);
    EXPECT_EQ(video->content().currentName(), "Holiday 2024.mp4");
    EXPECT_TRUE(waitFor([&] { return engine->url.find("Holiday") != std::string::npos; }));

    // Music closes the video window, which forgets its registration, stops the engine and goes
    // for real.
    const std::string song = touch("Morning Song.mp3", 3'300'000);
    ASSERT_EQ(open(json::array({item(song)})), 0);
    EXPECT_EQ(shell->playerWindow(Kind::Movie), nullptr);
    EXPECT_EQ(engine->stops, 1);
    EXPECT_TRUE(waitFor([&] { return BRPlayerWindowController::liveCount() == 1; }));
    GtkWindow* music = GTK_WINDOW(shell->playerWindow(Kind::Music));
    ASSERT_TRUE(music);
    EXPECT_NE(static_cast<void*>(music), static_cast<void*>(movie));
    const auto& trail = shell->playerRegistrations;
    ASSERT_EQ(trail.size(), 3u);
    EXPECT_EQ(trail[0], std::make_pair(Kind::Movie, static_cast<void*>(movie)));
    EXPECT_EQ(trail[1], std::make_pair(Kind::Movie, static_cast<void*>(nullptr)));
    EXPECT_EQ(trail[2], std::make_pair(Kind::Music, static_cast<void*>(music)));

    // Closing the music window by hand forgets it too. Its surface, which outlives it, keeps
    // no size handler pointing at the freed window.
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(music)); }));
    GObjectRef<GdkSurface> surface = retainRef(gtk_native_get_surface(GTK_NATIVE(music)));
    ASSERT_TRUE(surface);
    gtk_window_close(music);
    EXPECT_EQ(shell->playerWindow(Kind::Music), nullptr);
    EXPECT_TRUE(waitFor([&] { return controller(Kind::Music) == nullptr; }));
    EXPECT_TRUE(waitFor([&] { return BRPlayerWindowController::liveCount() == 0; }));
    const guint computeSize = g_signal_lookup("compute-size", GDK_TYPE_TOPLEVEL);
    EXPECT_EQ(
        g_signal_handler_find(
            surface.get(), static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
            computeSize, 0, nullptr, nullptr, music),
        0u);
}

TEST_F(PlayerWindowsTest, FullScreenAndBackAndResizesReachTheContent) {
    const std::string a = touch("Trip.mp4", 1000);
    ASSERT_EQ(open(json::array({item(a)})), 0);
    auto* video = dynamic_cast<BRMoviePlayerWindowController*>(controller(Kind::Movie));
    ASSERT_TRUE(video);
    GtkWindow* window = video->handle();
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

    // Without a window manager the X server does not change a shown window's state, so the
    // window goes full screen while it is hidden, as it would on a real desktop when asked.
    auto toggle = [&](bool full) {
        gtk_widget_set_visible(GTK_WIDGET(window), false);
        if (full) {
            gtk_window_fullscreen(window);
        } else {
            gtk_window_unfullscreen(window);
        }
        gtk_window_present(window);
        return waitFor([&] {
            return video->playerVC().titleBar().titleDesLeftConstraint() == (full ? 20 : 83);
        });
    };
    EXPECT_TRUE(toggle(true));
    EXPECT_TRUE(gtk_window_is_fullscreen(window)) << "the shell's Escape rule reads this";
    EXPECT_TRUE(toggle(false));
    EXPECT_FALSE(gtk_window_is_fullscreen(window));

    EXPECT_EQ(video->playerVC().controlBar().fullScreenBtn().get_tooltip_text(),
              "Enter full screen");
    // Without a window manager a shown window keeps its size: resized while hidden.
    gtk_widget_set_visible(GTK_WIDGET(window), false);
    gtk_window_set_default_size(window, 1000, 640);
    gtk_window_present(window);
    // The bars go after two idle seconds; the pointer's activity keeps them. The control bar
    // stays centred 20 above the bottom, the title bar across the top.
    BRMoviePlayerView& player = video->playerVC();
    auto barAtRest = [&] {
        const int w = player.get_width(), h = player.get_height();
        return Gdk::Rectangle((w - 462) / 2, h - 20 - 89, 462, 89);
    };
    EXPECT_TRUE(waitFor([&] {
        video->overlay().model().showBarCallback();
        return player.get_width() > 960 && player.frameOf(player.controlBar()) == barAtRest() &&
               player.frameOf(player.titleBar()) == Gdk::Rectangle(0, 0, player.get_width(), 56);
    }));
    EXPECT_EQ(video->windowButtonsTop(), 20) << "the buttons stay 20 points below the top";

    // A window that was full screen closes and goes for real.
    toggle(true);
    gtk_window_close(window);
    EXPECT_TRUE(waitFor([&] { return BRPlayerWindowController::liveCount() == 0; }));
    testing_support::spinFor(0.2);
}

TEST_F(PlayerWindowsTest, TheOverlayReportsActivityClicksAndDoubleClicksOnTheProgramClock) {
    testing_support::ManualClockScope clock;
    const std::string a = touch("Clip.mp4", 1000);
    ASSERT_EQ(open(json::array({item(a)})), 0);
    auto* video = controller(Kind::Movie);
    ASSERT_TRUE(video);
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_width(GTK_WIDGET(video->handle())) > 0; }));
    BRListenMouseView& view = video->overlay();
    int hides = 0, shows = 0, singles = 0, doubles = 0;
    std::vector<uint16_t> keys;
    view.model().hideBarBlock = [&] { ++hides; };
    view.model().showBarBlock = [&] { ++shows; };
    view.model().oneClicked = [&] { ++singles; };
    view.model().doubleClicked = [&] { ++doubles; };
    view.model().keyDownBlock = [&](uint16_t key) {
        keys.push_back(key);
        return true;
    };

    view.pointerEntered();
    NotificationCenter::defaultCenter().post(kMediaPlayerBeginNotification);
    clock.advance(3.0);
    EXPECT_EQ(hides, 1);
    clock.advance(4.0);
    EXPECT_EQ(view.get_cursor() ? view.get_cursor()->get_name() : "", "none")
        << "hidden after 6 idle seconds";
    view.pointerMoved();
    EXPECT_EQ(view.get_cursor(), nullptr);
    EXPECT_EQ(shows, 2);

    // Clicks in view coordinates: the control band is near the bottom centre of the window.
    const double width = view.get_width(), height = view.get_height();
    double wx = 0, wy = 0;
    auto* root = dynamic_cast<Gtk::Widget*>(view.get_root());
    ASSERT_TRUE(root);
    view.translate_coordinates(*root, 0, 0, wx, wy);
    const double bottomInView = root->get_height() - wy;  // the window's bottom edge, in the view
    EXPECT_FALSE(view.pressed(width / 2, bottomInView - 60, 1)) << "in the band: the controls'";
    EXPECT_FALSE(view.pressed(width / 2, bottomInView - 60, 2));
    EXPECT_TRUE(view.pressed(width / 2, height / 3, 1));
    EXPECT_TRUE(view.pressed(width / 2, height / 3, 2));
    EXPECT_FALSE(view.pressed(width / 2, height / 3, 3));
    EXPECT_EQ(singles, 1);
    EXPECT_EQ(doubles, 1);

    // Keys reach the player as its key codes; the arrows restart the idle count.
    EXPECT_TRUE(view.keyPressed(GDK_KEY_Right));
    EXPECT_TRUE(view.keyPressed(GDK_KEY_space));
    EXPECT_FALSE(view.keyPressed(GDK_KEY_a)) << "keys the players do not use pass on";
    EXPECT_EQ(keys, (std::vector<uint16_t>{124, 49}));
    NotificationCenter::defaultCenter().post(kMediaPlayerEndNotification);
    clock.advance(1.0);
    EXPECT_FALSE(view.model().timerRunning());

    // Closing the window removes the key monitor.
    gtk_window_close(video->handle());
    EXPECT_FALSE(view.model().monitorInstalled());
}

TEST_F(PlayerWindowsTest, TheControlBarsTitleButtonsReadWholeInBothLanguages) {
    BRPlayerStyle::install();
    for (const char* language : {"en", "zh-Hans"}) {
        UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                       UserDefaults::json::array({language}));
        Gtk::Window window;
        window.add_css_class("movie-player-window");
        auto* bar = Gtk::make_managed<BRPlayerControlBar>(true);
        window.set_child(*bar);
        window.present();
        auto frame = [&](Gtk::Widget& part) {
            double x = 0, y = 0;
            part.translate_coordinates(*bar, 0, 0, x, y);
            return std::pair{x, x + part.get_width()};
        };
        for (int64_t type : {0, 1, 2, 3, 2, 1}) {
            const std::string title = BRFileModel::resolutionTypeString(type);
            bar->updateResolutionWithTitle(title);
            ZMHoverTitleBtn& speed = bar->speedBtn();
            ZMHoverTitleBtn& resolution = bar->resolutionBtn();
            ASSERT_TRUE(waitFor([&] {
                int requested = 0, unused = 0;
                resolution.get_size_request(requested, unused);
                return resolution.get_mapped() && resolution.get_width() == requested;
            })) << language
                << " " << title;
            // Wide enough for the whole title, in a row that keeps its order without overlaps.
            EXPECT_GE(speed.get_width(), speed.titleWidth()) << language << " " << speed.title();
            EXPECT_GE(resolution.get_width(), resolution.titleWidth()) << language << " " << title;
            EXPECT_LE(frame(bar->forwordBtn()).second, frame(speed).first) << language << title;
            EXPECT_LE(frame(speed).second, frame(resolution).first) << language << " " << title;
            EXPECT_LE(frame(resolution).second, frame(bar->volumeBtn()).first) << language << title;
            if (type == 0) {
                EXPECT_TRUE(shell_ui_test::saveScreenshot(
                    *bar, std::string("video-control-bar-") + (language[0] == 'e' ? "en" : "zh")));
            }
        }
        window.unset_child();
    }
    UserDefaults::standardUserDefaults().removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
}

TEST(UnableViewTest, SwallowsPresses) {
    gtk_init();
    Gtk::init_gtkmm_internals();
    BRUnableView view;
    EXPECT_TRUE(view.get_can_target());
    EXPECT_EQ(view.swallowed(), 0);
}

TEST_F(PlayerWindowsTest, ScreenshotsOfBothWindowsInLightAndDark) {
    const std::vector<std::string> movies = {touch("Holiday 2024.mp4", 734'003'200),
                                             touch("Concert in the Park.mkv", 1'288'490'188),
                                             touch("Birthday.mov", 98'566'144)};
    const std::vector<std::string> songs = {
        touch("Morning Song.mp3", 4'404'019), touch("Evening Rain.flac", 31'457'280),
        touch("Night Drive.m4a", 8'912'896), touch("Old Friends.ogg", 5'767'168)};
    for (bool dark : {false, true}) {
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = dark;
        const std::string scheme = dark ? "dark" : "light";
        ASSERT_EQ(open(json::array({item(movies[0]), item(movies[1], true), item(movies[2])})), 0);
        // The shot is taken with the bars at rest on screen, as the pointer's activity keeps them.
        auto* video = dynamic_cast<BRMoviePlayerWindowController*>(controller(Kind::Movie));
        ASSERT_TRUE(video);
        BRMoviePlayerView& player = video->playerVC();
        ASSERT_TRUE(waitFor([&] {
            video->overlay().model().showBarCallback();
            return !player.barsHidden() && player.frameOf(player.titleBar()).get_y() == 0 &&
                   player.frameOf(player.controlBar()).get_y() == player.get_height() - 20 - 89;
        }));
        EXPECT_TRUE(saveScreenshot(GTK_WINDOW(shell->playerWindow(Kind::Movie)),
                                   "player-movie-window-" + scheme));
        ASSERT_EQ(open(json::array(
                      {item(songs[0]), item(songs[1]), item(songs[2], true), item(songs[3])})),
                  0);
        EXPECT_TRUE(saveScreenshot(GTK_WINDOW(shell->playerWindow(Kind::Music)),
                                   "player-music-window-" + scheme));
    }
}
