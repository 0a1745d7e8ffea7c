// The playlist's scroll view on screen: its own bars over the content, the knob following the
// list, presses on the track and arrows, hiding while idle, and the arrows the preference asks
// for.
#include "platform/UserDefaults.h"
#include "shell/ui/ZMMusicListScrollView.h"
#include "support/TestSupport.h"
#include "tests/shell/ui/ShellUiSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace {

using testing_support::waitFor;

// Adds no behaviour of its own: being a subclass is enough to make
// isCompatibleWithOverlayScrollers() false, which the idle test relies on.
class PlainScroller : public ZMMusicListScroller {
  public:
    PlainScroller() : ZMMusicListScroller(Gtk::Orientation::VERTICAL) {}
};

// Shows 60 rows of 40 pixels, 2400 in all, in a view 400 high. The list can thus scroll from 0 to
// 2000, and the positions expected in the tests follow from these numbers.
struct ScrollViewWindow : ::testing::Test {
    ScrollViewWindow() {
        shell_ui_test::initGtk();
        window = new Gtk::Window();
        view = Gtk::make_managed<ZMMusicListScrollView>();
        auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        for (int i = 0; i < 60; ++i) {
            auto* row = Gtk::make_managed<Gtk::Label>("Track " + std::to_string(i + 1));
            row->set_size_request(-1, 40);
            rows->append(*row);
        }
        view->setDocumentView(*rows);
        window->set_child(*view);
        window->set_default_size(300, 400);
        window->present();
        // Sizes are given out some time after present(), so the tests may read geometry only once
        // the bar has its height and the list its full range.
        EXPECT_TRUE(waitFor([&] {
            return view->verticalScroller().get_height() == 400 &&
                   view->verticalScroller().adjustment()->get_upper() >= 2400;
        }));
    }
    // The view and its rows are managed widgets, so they go with the window.
    ~ScrollViewWindow() override { gtk_window_destroy(window->gobj()); }

    Gtk::Window* window;
    ZMMusicListScrollView* view;
};

TEST_F(ScrollViewWindow, TheBarsLieOverTheContentAndTheKnobFollowsTheList) {
    ZMMusicListScroller& bar = view->verticalScroller();
    EXPECT_EQ(view->scrolledWindow().get_width(), 300) << "the content runs under the bar";
    EXPECT_EQ(bar.get_width(), ZMMusicListScroller::kThickness);
    EXPECT_FALSE(view->horizontalScroller().shown() && view->horizontalScroller().get_opacity() > 0)
        << "nothing to scroll across";
    auto knob = bar.knobRect();
    EXPECT_EQ(knob.x, 1);
    EXPECT_EQ(knob.y, 0);
    // The knob takes the visible share of the track: 400 of 2400 on a track of 400 gives about
    // 66.7 pixels.
    EXPECT_NEAR(knob.height, 400.0 * 400 / 2400, 1);
    EXPECT_TRUE(shell_ui_test::saveScreenshot(*window, "music-list-scroller"));

    // A press below the knob pages down; a drag of the knob moves the list with it.
    bar.pressed(6, 300);
    bar.released();
    EXPECT_NEAR(bar.adjustment()->get_value(), bar.adjustment()->get_page_increment(), 1);
    // Read again because paging has moved the knob; the drag must start inside it, not on the
    // track.
    knob = bar.knobRect();
    bar.pressed(6, knob.y + 5);
    // The distance is the knob's whole travel, about 333 pixels. As the list is already a page
    // down, the drag overshoots and stops at the end, 2400 - 400 = 2000.
    bar.dragged(6, knob.y + 5 + (400 - knob.height));
    bar.released();
    EXPECT_NEAR(bar.adjustment()->get_value(), 2000, 1);
    EXPECT_NEAR(bar.knobRect().y + bar.knobRect().height, 400, 0.5);
    EXPECT_EQ(bar.usableParts(), ZMMusicListScrollerGeometry::UsableParts::All);
}

TEST_F(ScrollViewWindow, IdleBarsHideAndASubclassStaysOutOfOverlayScrolling) {
    // Time passes only through advance(), so the hiding delay can be tested without real waiting.
    testing_support::ManualClockScope clock;
    view->setAutohidesScrollers(true);
    ZMMusicListScroller& bar = view->verticalScroller();
    EXPECT_EQ(bar.get_opacity(), 0);
    // A change of the list's position is enough to bring a hidden bar back.
    bar.adjustment()->set_value(200);
    EXPECT_EQ(bar.get_opacity(), 1);
    clock.advance(0.9);
    EXPECT_EQ(bar.get_opacity(), 1);
    // That makes 1.1 s since the scroll: the bar was still there at 0.9, so the delay lies between
    // the two.
    clock.advance(0.2);
    EXPECT_EQ(bar.get_opacity(), 0);
    EXPECT_FALSE(bar.get_can_target()) << "an idle bar lets presses through to the list";
    bar.adjustment()->set_value(100);
    EXPECT_TRUE(bar.get_can_target()) << "a bar on show takes them";
    clock.advance(1.1);
    bar.pointerEntered();
    clock.advance(3);
    EXPECT_EQ(bar.get_opacity(), 1) << "shown while the pointer is over it";
    // Leaving starts the delay afresh, so the 3 s spent over the bar do not count towards it.
    bar.pointerLeft();
    clock.advance(1.1);
    EXPECT_EQ(bar.get_opacity(), 0);

    auto* plain = Gtk::make_managed<PlainScroller>();
    EXPECT_TRUE(bar.isCompatibleWithOverlayScrollers());
    EXPECT_FALSE(plain->isCompatibleWithOverlayScrollers());
    view->setVerticalScroller(plain);
    // Asked for again with the new bar in place: it stays visible because a subclass does not take
    // part in overlay scrolling.
    view->setAutohidesScrollers(true);
    EXPECT_EQ(plain->get_opacity(), 1);
}

TEST_F(ScrollViewWindow, ThePreferenceBringsArrowsThatStepTheList) {
    ZMMusicListScroller& bar = view->verticalScroller();
    EXPECT_TRUE(ZMMusicListScrollerGeometry::isEmpty(bar.incrementLineRect()))
        << "no arrows unless asked for";
    UserDefaults::standardUserDefaults().setObject(ZMMusicListScroller::kScrollBarVariantKey,
                                                   "Single");
    // The preference is picked up through a redraw, which comes with a later frame, so the test
    // waits for the new arrow position.
    bar.queue_draw();
    ASSERT_TRUE(waitFor([&] { return bar.arrowPosition() == "Single"; }));
    const auto decrement = bar.decrementLineRect();
    const auto increment = bar.incrementLineRect();
    EXPECT_EQ(decrement.y, 0);
    // "Single" puts one arrow at each end. The knob's track lies between them, so at value 0 the
    // knob begins below the upper arrow rather than at 0.
    EXPECT_EQ(increment.y, 400 - ZMMusicListScroller::kThickness);
    EXPECT_GE(bar.knobRect().y, ZMMusicListScroller::kThickness);
    bar.pressed(6, increment.y + 4);
    bar.released();
    EXPECT_GT(bar.adjustment()->get_value(), 0);
    testing_support::spinFor(0.2);
    EXPECT_TRUE(shell_ui_test::saveScreenshot(*window, "music-list-scroller-arrows"));
    // A position set in code wins over the preference, which is still "Single" at this point.
    bar.setArrowsPosition(ZMMusicListScrollerGeometry::ArrowsPosition::None);
    EXPECT_TRUE(ZMMusicListScrollerGeometry::isEmpty(bar.incrementLineRect()));
    // The defaults are shared by the process, so the value would otherwise reach later tests.
    UserDefaults::standardUserDefaults().removeObjectForKey(
        ZMMusicListScroller::kScrollBarVariantKey);
}

}  // namespace
