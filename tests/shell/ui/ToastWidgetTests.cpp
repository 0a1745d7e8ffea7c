// The toast on screen: its box wraps at 260 (container 280), a short text gets a container 20
// wider and 10 higher, and it stays centred at its distance from the bottom when the window is
// resized. A ZMUnableView over a button takes the clicks.
#include "shell/ui/ZMBaseViewController.h"
#include "shell/ui/ZMUnableView.h"
#include "support/TestSupport.h"
#include "tests/shell/ui/ShellUiSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <cmath>

namespace {

struct ToastWindow : ::testing::Test {
    ToastWindow() {
        shell_ui_test::initGtk();
        window = new Gtk::Window();
        host = Gtk::make_managed<ZMBaseViewController>();
        window->set_child(*host);
        window->set_default_size(640, 400);
        window->present();
    }
    ~ToastWindow() override { gtk_window_destroy(window->gobj()); }

    // The toast's frame in the host's coordinates, once laid out.
    Gdk::Rectangle toastFrame() {
        Gdk::Rectangle frame;
        testing_support::waitFor([&] {
            auto* toast = host->toastView();
            if (!toast || toast->get_width() == 0) return false;
            double x = 0, y = 0;
            toast->translate_coordinates(*host, 0, 0, x, y);
            frame = Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), toast->get_width(),
                                   toast->get_height());
            return true;
        });
        return frame;
    }
    bool sizeIs(int width, int height) {
        return testing_support::waitFor(
            [&] { return host->get_width() == width && host->get_height() == height; });
    }

    // The toast stays until a test moves this clock: resizing may take a while on a busy machine.
    testing_support::ManualClockScope clockScope;
    Gtk::Window* window;
    ZMBaseViewController* host;
};

TEST_F(ToastWindow, LongTextWrapsIn260AndStaysCentredWhenResized) {
    ASSERT_TRUE(sizeIs(640, 400));
    const std::string message =
        "The device could not be reached. Check that it is switched on and connected to the "
        "same network as this computer, then try again.";
    const auto [oneLineWidth, lineHeight] = host->measureToastText(message);
    ASSERT_GT(oneLineWidth, 260);
    host->showToastWithMessage(message, 120);
    Gdk::Rectangle frame = toastFrame();
    const int lines = static_cast<int>(std::ceil(oneLineWidth / 260.0));
    EXPECT_EQ(frame.get_width(), 280);
    EXPECT_EQ(frame.get_height(), static_cast<int>(std::ceil(lineHeight * lines)) + 10);
    EXPECT_EQ(frame.get_x(), (640 - 280) / 2);
    EXPECT_EQ(400 - (frame.get_y() + frame.get_height()), 120);
    EXPECT_TRUE(shell_ui_test::saveScreenshot(*window, "toast-wrapped"));

    window->set_default_size(900, 500);
    ASSERT_TRUE(sizeIs(900, 500));
    testing_support::spinFor(0.1);
    frame = toastFrame();
    EXPECT_EQ(frame.get_x(), (900 - 280) / 2);
    EXPECT_EQ(500 - (frame.get_y() + frame.get_height()), 120);
}

TEST_F(ToastWindow, ShortTextGetsItsPaddingAndASecondRequestIsDropped) {
    ASSERT_TRUE(sizeIs(640, 400));
    host->showToastWithMessage("Saved", 40);
    host->showToastWithMessage("Dropped", 40);
    const auto [width, height] = host->measureToastText("Saved");
    Gdk::Rectangle frame = toastFrame();
    EXPECT_EQ(frame.get_width(), static_cast<int>(std::ceil(width)) + 20);
    EXPECT_EQ(frame.get_height(), static_cast<int>(std::ceil(height)) + 10);
    EXPECT_EQ(host->toastLabel()->get_text(), "Saved");
}

TEST(UnableViewTest, TakesThePointerOverWhatLiesBeneath) {
    shell_ui_test::initGtk();
    auto* window = new Gtk::Window();
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* button = Gtk::make_managed<Gtk::Button>("Beneath");
    auto* unable = Gtk::make_managed<ZMUnableView>();
    overlay->set_child(*button);
    overlay->add_overlay(*unable);
    window->set_child(*overlay);
    window->set_default_size(300, 200);
    window->present();
    ASSERT_TRUE(testing_support::waitFor([&] { return overlay->get_width() == 300; }));
    // Whatever point of the window a pointer event lands on, it goes to the unable view.
    for (double x : {10.0, 150.0, 290.0}) {
        Gtk::Widget* picked = overlay->pick(x, 100);
        EXPECT_EQ(picked, unable) << x;
    }
    gtk_window_destroy(window->gobj());
}

}  // namespace
