// The players' custom controls on screen, pressed through the X server as a person's mouse
// would: the title and image buttons highlight under the pointer and send once 0.1 s after a
// click, the title-and-image button sends on a release dragged out of it, and the slider's knob
// follows a drag and reports the value where it was let go. A screenshot shows them on the
// players' dark panel.
#include "shell/ui/ZMHorverTitleAndImgBtn.h"
#include "shell/ui/ZMHoverImgBtn.h"
#include "shell/ui/ZMHoverTitleBtn.h"
#include "shell/ui/ZMSlider.h"
#include "support/TestSupport.h"
#include "support/ui/XTestPointer.h"
#include "tests/shell/ui/ShellUiSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/fixed.h>
#include <gtkmm/window.h>

namespace {

using testing_support::waitFor;
using testing_support::XPointer;

// Lays the controls out at fixed places and sizes, so the tests can aim the pointer by plain
// numbers relative to a control. The controls are managed and go with the window.
struct ControlsWindow : ::testing::Test {
    ControlsWindow() {
        shell_ui_test::initGtk();
        window = new Gtk::Window();
        window->set_title("Controls");
        window->set_default_size(420, 260);
        auto css = Gtk::CssProvider::create();
        css->load_from_data(".controls-panel { background-color: rgb(29, 29, 31); }");
        Gtk::StyleContext::add_provider_for_display(window->get_display(), css,
                                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        fixed = Gtk::make_managed<Gtk::Fixed>();
        fixed->add_css_class("controls-panel");
        window->set_child(*fixed);

        speed = Gtk::make_managed<ZMHoverTitleBtn>();
        speed->model().setCornerRadius(6);
        // The normal and hover backgrounds differ, so the first test can tell from the fill that
        // the pointer is over the button.
        speed->model().setNormalBackColor(ZMColor::white(0));
        speed->model().setHoverBackColor(ZMPlayerPalette::kHoverBack);
        speed->model().setTitleColor(ZMPlayerPalette::kLightText);
        speed->model().setTitleSize(12);
        speed->model().setBoldTitle(true);
        speed->setTitle("Speed");
        speed->set_size_request(72, 28);
        fixed->put(*speed, 20, 20);

        replay = Gtk::make_managed<ZMHoverTitleBtn>();
        replay->model().setCornerRadius(15);
        replay->model().setNormalBackColor(ZMPlayerPalette::kAccent);
        // Both backgrounds are the same accent colour, so this button's fill does not change under
        // the pointer.
        replay->model().setHoverBackColor(ZMPlayerPalette::kAccent);
        replay->model().setTitleColor(ZMPlayerPalette::kLightText);
        replay->model().setTitleSize(13);
        replay->model().setMenuTitle(true);
        replay->setTitle("Replay");
        replay->set_size_request(90, 36);
        fixed->put(*replay, 110, 16);

        icon = Gtk::make_managed<ZMHoverImgBtn>();
        // A plain coloured square serves as the image, so no image file is needed.
        icon->setImages(zm_imageWithColor(ZMPlayerPalette::kLightText, 16, 16));
        icon->set_size_request(36, 36);
        fixed->put(*icon, 220, 16);

        both = Gtk::make_managed<ZMHorverTitleAndImgBtn>();
        both->model().titleColor = ZMPlayerPalette::kLightText;
        both->model().title = "Playlist";
        both->model().destanceOfImgAndTitle = 6;
        // The gap before the image; the layout check later expects the image at x = 8 because of
        // it.
        both->model().edgeWidth = 8;
        both->setNormalImage(zm_imageWithColor(ZMPlayerPalette::kAccent, 18, 18));
        both->set_size_request(120, 36);
        fixed->put(*both, 270, 16);

        slider = Gtk::make_managed<ZMSlider>();
        // A width of 300 for values up to 100 makes 3 pixels per unit: the value 30 lies at x =
        // 90, and x = 150 means 50.
        slider->set_size_request(300, 14);
        slider->setValue(30);
        fixed->put(*slider, 20, 90);

        volume = Gtk::make_managed<ZMSlider>();
        volume->setIsVertical(true);
        volume->model().updatePadding(32);
        volume->model().updateDotSize(8, 8, 12);
        volume->setValue(60);
        volume->set_size_request(68, 140);
        fixed->put(*volume, 340, 80);

        window->present();
    }
    ~ControlsWindow() override { gtk_window_destroy(window->gobj()); }

    // Pointer positions mean nothing before the controls have their sizes, so each test calls this
    // first.
    bool laidOut() {
        return waitFor([&] { return slider->get_width() == 300 && volume->get_height() == 140; });
    }

    // Its token is given to the buttons as their target. As a member it outlives the test body, so
    // the target is still there when a delayed send comes due.
    Liveness owner;
    Gtk::Window* window;
    Gtk::Fixed* fixed;
    ZMHoverTitleBtn* speed;
    ZMHoverTitleBtn* replay;
    ZMHoverImgBtn* icon;
    ZMHorverTitleAndImgBtn* both;
    ZMSlider* slider;
    ZMSlider* volume;
};

}  // namespace

TEST_F(ControlsWindow, ButtonsHighlightUnderThePointerAndSendOnceAfterAClick) {
    ASSERT_TRUE(laidOut());
    // Tied to the speed button: coordinates given without a widget are relative to it, and the
    // other controls are named in the call.
    XPointer pointer(*speed);
    if (!pointer.available()) GTEST_SKIP() << "needs an X server with the test extension";
    int speedSent = 0, iconSent = 0, bothSent = 0;
    ZMHoverTitleBtn* sender = nullptr;
    speed->setTarget(owner.token());
    speed->setAction([&](ZMHoverTitleBtn& button) {
        ++speedSent;
        sender = &button;
    });
    icon->setTarget(owner.token());
    icon->setAction([&](ZMHoverImgBtn&) { ++iconSent; });
    both->setTarget(owner.token());
    both->setAction([&](ZMHorverTitleAndImgBtn&) { ++bothSent; });

    pointer.moveTo(36, 14);
    // Movements travel through the X server and come back as events, so their effect has to be
    // waited for.
    ASSERT_TRUE(waitFor([&] { return speed->model().mouseIsIn(); }));
    EXPECT_EQ(speed->model().backgroundFill(), ZMPlayerPalette::kHoverBack);
    pointer.click(36, 14);
    pointer.click(36, 14);
    ASSERT_TRUE(waitFor([&] { return speedSent > 0; }));
    // Longer than the 0.1 s delay, so a second send from the second click would have arrived
    // before the count is checked.
    testing_support::spinFor(0.2);
    EXPECT_EQ(speedSent, 1) << "two quick clicks send once";
    EXPECT_EQ(sender, speed);

    pointer.moveTo(*icon, 18, 18);
    ASSERT_TRUE(waitFor([&] { return icon->model().mouseEnter(); }));
    // The speed button must lose its highlight when the pointer goes to another control.
    EXPECT_FALSE(speed->model().mouseIsIn());
    EXPECT_EQ(icon->model().lastLook().backgroundAlpha, 0.1);
    // Plain presses and releases are used because click(x, y) would take the pointer back to the
    // speed button.
    pointer.button(1, true);
    pointer.button(1, false);
    pointer.button(1, true);
    pointer.button(1, false);
    ASSERT_TRUE(waitFor([&] { return iconSent == 1; }));

    // Pressed, dragged out and released: the release still sends.
    pointer.moveTo(*both, 60, 18);
    pointer.button(1, true);
    // Gives the press time to reach the button before the pointer leaves it.
    testing_support::spinFor(0.05);
    // The button is 36 high, so y = 120 is well outside it.
    pointer.moveTo(*both, 60, 120);
    pointer.button(1, false);
    ASSERT_TRUE(waitFor([&] { return bothSent == 1; }));
    ASSERT_TRUE(both->lastLayout().drawn);
    EXPECT_EQ(both->lastLayout().image.x, 8);

    // A disabled button ignores the click.
    speed->setIsEnable(false);
    pointer.click(36, 14);
    // The delay has to run out first, or a wrongly accepted click would go unnoticed.
    testing_support::spinFor(0.2);
    EXPECT_EQ(speedSent, 1);
}

TEST_F(ControlsWindow, TheKnobFollowsADragAndAClickOnTheTrackSetsTheValue) {
    ASSERT_TRUE(laidOut());
    XPointer pointer(*slider);
    if (!pointer.available()) GTEST_SKIP() << "needs an X server with the test extension";
    std::vector<float> changes, drags;
    // Two separate reports: `changes` collects the settled values and `drags` those passed on the
    // way.
    slider->setChangeValueBlock([&](float v) { changes.push_back(v); });
    slider->setDragingValueBlock([&](float v) { drags.push_back(v); });

    // The knob of 30 sits at x = 90.
    pointer.moveTo(90, 7);
    // The knob has size 10 once the pointer is on it, so this also shows that the move has arrived
    // before the press.
    ASSERT_TRUE(waitFor([&] { return slider->model().knobSize() == 10; }));
    pointer.button(1, true);
    ASSERT_TRUE(waitFor([&] { return slider->isDragged(); }));
    pointer.moveTo(120, 7);
    pointer.moveTo(150, 7);
    // Only the last value is compared, since the stop at x = 120 may have reported 40 first.
    ASSERT_TRUE(waitFor([&] { return !drags.empty() && drags.back() == 50; }));
    pointer.button(1, false);
    ASSERT_TRUE(waitFor([&] { return !changes.empty(); }));
    // Exactly one settled value: the steps of the drag went to `drags` alone.
    EXPECT_EQ(changes, (std::vector<float>{50}));
    EXPECT_FALSE(slider->isDragged());

    pointer.click(240, 7);
    ASSERT_TRUE(waitFor([&] { return changes.size() == 2; }));
    // A click on the track sets the value straight away: 240 / 300 is 80 of 100.
    EXPECT_FLOAT_EQ(changes[1], 80);
    EXPECT_FLOAT_EQ(slider->value(), 80);

    // Dragging out past the end stops at the edge, once.
    pointer.moveTo(240, 7);
    pointer.button(1, true);
    pointer.moveTo(280, 7);
    pointer.moveTo(360, 7);
    // The button is still down here: crossing the right edge at 300 ends the drag and reports the
    // value by itself.
    ASSERT_TRUE(waitFor([&] { return changes.size() == 3; }));
    pointer.button(1, false);
    // Leaves time for a second report from the release, which must not come.
    testing_support::spinFor(0.1);
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[2], 100);
}

TEST_F(ControlsWindow, Screenshot) {
    ASSERT_TRUE(laidOut());
    // The hover look is set by direct calls, so this test needs no X test extension.
    speed->pointerEntered();
    icon->pointerEntered();
    testing_support::spinFor(0.2);
    EXPECT_TRUE(shell_ui_test::saveScreenshot(*fixed, "player-controls"));
}
