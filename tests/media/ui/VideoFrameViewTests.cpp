// The video picture under a display, fed frames by hand: a drawing takes the newest frame, frames
// that a newer one replaced before a drawing are counted and let go at once, and a frame's
// memory goes back as soon as a newer frame is on screen or the picture is cleared; the frame is
// what the window shows, fitted between black bars, with whichever renderer the window uses.
#include "media/ui/BRVideoFrameView.h"

#include "shell/ui/ShellUiSupport.h"
#include "support/TestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using testing_support::waitFor;

// A frame of one colour (B, G, R, A) whose memory reports when it is let go.
struct TestFrame {
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const BRVideoFrame> frame;

    TestFrame(int width, int height, uint32_t colour, uint64_t sequence) {
        auto pixels =
            std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(width) * height, colour);
        auto made = std::make_shared<BRVideoFrame>();
        made->pixels = reinterpret_cast<const uint8_t*>(pixels->data());
        made->width = width;
        made->height = height;
        made->pitch = width * 4;
        made->displayAspect = static_cast<double>(width) / height;
        made->sequence = sequence;
        std::shared_ptr<std::atomic<bool>> flag = released;
        made->storage = std::shared_ptr<void>(pixels.get(), [pixels, flag](void*) mutable {
            pixels.reset();
            *flag = true;
        });
        frame = std::move(made);
    }
};

class VideoFrameViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gtk_init();
        Gtk::init_gtkmm_internals();
        window = std::make_unique<Gtk::Window>();
        // Wider than the frames' shape, so the picture stands between black bars.
        window->set_default_size(400, 180);
        view = Gtk::make_managed<BRVideoFrameView>();
        window->set_child(*view);
        window->present();
        ASSERT_TRUE(waitFor([&] { return view->get_mapped() && view->get_width() > 0; }));
    }
    void TearDown() override {
        window->unset_child();
        window.reset();
        testing_support::spinFor(0.05);
    }

    std::unique_ptr<Gtk::Window> window;
    BRVideoFrameView* view = nullptr;
};

}  // namespace

TEST_F(VideoFrameViewTest, ADrawingTakesTheNewestFrameAndReplacedFramesAreCountedAndLetGo) {
    // Larger than GTK's cache for small images, which keeps those for a while by itself.
    TestFrame red(160, 90, 0xffff0000, 1), green(160, 90, 0xff00ff00, 2),
        blue(192, 108, 0xff0000ff, 3);
    // Three frames from an engine thread before the main loop runs: only the newest waits.
    std::thread engine([&] {
        view->presentFrame(std::exchange(red.frame, nullptr));
        view->presentFrame(std::exchange(green.frame, nullptr));
        view->presentFrame(std::exchange(blue.frame, nullptr));
    });
    engine.join();
    EXPECT_EQ(view->framesReceived(), 3u);
    EXPECT_EQ(view->framesDropped(), 2u);
    EXPECT_TRUE(*red.released && *green.released) << "a replaced frame's memory goes at once";
    EXPECT_FALSE(*blue.released);
    EXPECT_EQ(view->framesShown(), 0u) << "nothing is on screen before a drawing";

    ASSERT_TRUE(waitFor([&] { return view->framesShown() == 1; }));
    EXPECT_EQ(view->textureWidth(), 192);
    EXPECT_EQ(view->pixelAt(5, 5), std::optional<uint32_t>(0xff0000ffu));
    EXPECT_EQ(view->framesDropped(), 2u);
    {
        // On screen: the blue frame fills the middle; a wider window leaves black bars beside it.
        ASSERT_TRUE(shell_ui_test::saveScreenshot(*view, "video-frame-view"));
        GError* error = nullptr;
        GdkPixbuf* shot = gdk_pixbuf_new_from_file(
            (std::string(ORVALLE_SCREENSHOT_DIR) + "/video-frame-view.png").c_str(), &error);
        ASSERT_TRUE(shot) << (error ? error->message : "");
        auto rgb = [&](int x, int y) {
            const guchar* p = gdk_pixbuf_read_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                              x * gdk_pixbuf_get_n_channels(shot);
            return (p[0] << 16) | (p[1] << 8) | p[2];
        };
        const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
        EXPECT_EQ(rgb(w / 2, h / 2), 0x0000ff);
        EXPECT_EQ(rgb(w / 2, 2), 0x0000ff) << "the frame reaches the top edge";
        EXPECT_EQ(rgb(1, h / 2), 0x000000) << "a black bar on the left";
        g_object_unref(shot);
    }

    // A newer frame on screen lets go of the one before it.
    TestFrame white(192, 108, 0xffffffff, 4);
    view->presentFrame(std::exchange(white.frame, nullptr));
    ASSERT_TRUE(waitFor([&] { return view->framesShown() == 2; }));
    EXPECT_EQ(view->pixelAt(0, 0), std::optional<uint32_t>(0xffffffffu));
    EXPECT_TRUE(waitFor([&] { return blue.released->load(); }));
    EXPECT_EQ(view->framesDropped(), 2u) << "a frame that was drawn is not counted as dropped";

    // Clearing lets go of the frame on screen and of one still waiting.
    TestFrame black(192, 108, 0xff000000, 5);
    view->presentFrame(std::exchange(black.frame, nullptr));
    view->clear();
    EXPECT_TRUE(*black.released);
    EXPECT_EQ(view->pixelAt(0, 0), std::nullopt);
    EXPECT_TRUE(waitFor([&] { return white.released->load(); }));
    EXPECT_EQ(view->framesShown(), 2u);
}
