// The page's top band: which presses move the window, which toggle its size and which reach the
// page, with click counting across presses.
#include "shell/WindowDragBand.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Action = WindowDragBand::Action;
using Press = WindowDragBand::Press;

// Checks the band's decisions from plain numbers: zoom factor to height, press to action, and
// distance moved to whether the window follows. A Press is written as x, y, button and time in
// milliseconds. The band remembers earlier presses to count clicks, so the order and times within
// a sequence matter.
TEST(WindowDragBandTest, BandHeightFollowsTheZoomFactor) {
    // Both steps are pinned at their edges: 0.75 still gives 28 and 0.76 gives 36, while 1.24
    // gives 36 and 1.25 already gives 45.
    const struct {
        double factor;
        double height;
    } cases[] = {{0.5, 28}, {0.75, 28}, {0.76, 36}, {1.0, 36}, {1.24, 36}, {1.25, 45}, {2.0, 45}};
    for (const auto& c : cases) {
        EXPECT_EQ(WindowDragBand::barHeightForZoomFactor(c.factor), c.height) << c.factor;
    }
}

TEST(WindowDragBandTest, DecidesEachPressOfASequence) {
    // Each case is a run of presses on one band of height 36; times in ms.
    struct Case {
        const char* name;
        bool toggles;
        std::vector<Press> presses;
        std::vector<Action> actions;
    };
    // A second press 200 ms later and a point or two away counts as a double click; one 401 ms
    // later or 10 away does not. Position is judged for each press, so a second click at y = 38
    // goes to the page even though the first was held.
    const Case cases[] = {
        {"press in the band holds for a move", false, {{10, 5, 1, 100}}, {Action::HoldForMove}},
        {"the band's lower edge belongs to it", false, {{10, 36, 1, 100}}, {Action::HoldForMove}},
        {"just below the band goes to the page", false, {{10, 36.5, 1, 100}}, {Action::PassToPage}},
        {"other buttons go to the page",
         false,
         {{10, 5, 3, 100}, {10, 5, 2, 900}},
         {Action::PassToPage, Action::PassToPage}},
        {"double click toggles where asked",
         true,
         {{10, 5, 1, 100}, {12, 6, 1, 300}},
         {Action::HoldForMove, Action::ToggleMaximize}},
        {"without the toggle a double click only holds",
         false,
         {{10, 5, 1, 100}, {12, 6, 1, 300}},
         {Action::HoldForMove, Action::HoldForMove}},
        {"a triple click toggles once",
         true,
         {{10, 5, 1, 100}, {10, 5, 1, 200}, {10, 5, 1, 300}},
         {Action::HoldForMove, Action::ToggleMaximize, Action::HoldForMove}},
        {"too slow for a double click",
         true,
         {{10, 5, 1, 100}, {10, 5, 1, 501}},
         {Action::HoldForMove, Action::HoldForMove}},
        {"too far for a double click",
         true,
         {{10, 5, 1, 100}, {20, 5, 1, 200}},
         {Action::HoldForMove, Action::HoldForMove}},
        {"a double click that ends below the band reaches the page",
         true,
         {{10, 34, 1, 100}, {10, 38, 1, 200}},
         {Action::HoldForMove, Action::PassToPage}},
        {"a click of another button breaks the count",
         true,
         {{10, 5, 1, 100}, {10, 5, 3, 150}, {10, 5, 1, 200}},
         {Action::HoldForMove, Action::PassToPage, Action::HoldForMove}},
    };
    for (const Case& c : cases) {
        WindowDragBand::Options options;
        options.toggleMaximizeOnDoubleClick = c.toggles;
        // A fresh band for each case, since a click count left over from one case could turn the
        // next one's first press into a double click.
        WindowDragBand band(options);
        band.setBandHeight(36);
        std::vector<Action> actions;
        for (const Press& press : c.presses) actions.push_back(band.press(press));
        EXPECT_EQ(actions, c.actions) << c.name;
    }
}

// No height is set here, so the band is 0 high and only y = 0 lies in it; both 1 and -1 go to the
// page.
TEST(WindowDragBandTest, ABandOfZeroKeepsOnlyTheTopRow) {
    WindowDragBand band({});
    EXPECT_EQ(band.press({10, 0, 1, 100}), Action::HoldForMove);
    EXPECT_EQ(band.press({10, 1, 1, 1000}), Action::PassToPage);
    EXPECT_EQ(band.press({10, -1, 1, 2000}), Action::PassToPage);
}

TEST(WindowDragBandTest, TheWindowFollowsOnlyPastTheThreshold) {
    WindowDragBand::Options options;
    options.dragThreshold = 8;
    WindowDragBand band(options);
    EXPECT_FALSE(band.movedPastThreshold(0, 0));
    EXPECT_FALSE(band.movedPastThreshold(8, 0));
    // Distance is measured in a straight line: (-5, 6) is about 7.8, within 8, while (6, 6) is
    // about 8.5 and past it, though neither axis alone exceeds 8. Exactly 8 does not count as
    // past.
    EXPECT_FALSE(band.movedPastThreshold(-5, 6));
    EXPECT_TRUE(band.movedPastThreshold(0, -9));
    EXPECT_TRUE(band.movedPastThreshold(6, 6));
}

}  // namespace
