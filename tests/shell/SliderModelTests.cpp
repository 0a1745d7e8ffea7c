// The players' slider apart from the toolkit: clamping and snapping, the frames it draws, the hit
// tests of a press, the value a point stands for, and the drag and click roads with their
// callbacks.
#include "shell/ZMSliderModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the slider model with bare coordinates and checks its frames, values and callbacks. Most
// tests get a slider from horizontal(), which is 200 wide, so a point's value is x / 200 * 100.
// Its callbacks append to a Recorded, with values during a drag going to drags and the value set
// by a release, click or exit going to changes. Checking both lists shows which callback ran and
// that the other stayed quiet.
struct Recorded {
    std::vector<float> changes;
    std::vector<float> drags;
};

// The callbacks hold r by reference, so the Recorded must outlive the returned slider. They are
// attached before setValue, which means a call from setValue would be recorded too.
ZMSliderModel horizontal(Recorded& r, float value = 50) {
    ZMSliderModel slider;
    slider.changeValueBlock = [&r](float v) { r.changes.push_back(v); };
    slider.dragingValueBlock = [&r](float v) { r.drags.push_back(v); };
    slider.setValue(value);
    slider.layout(200, 14);
    return slider;
}

}  // namespace

// The snap limits are inclusive: 0.02 and 99.98 go to the ends, while 0.03 and 99.97 stay as they
// are. Values outside 0 to 100 are clamped.
TEST(SliderModel, SetValueClampsAndSnapsWithoutCallingBack) {
    struct Case {
        float in, out;
    };
    for (Case c : std::vector<Case>{{99.99f, 100},
                                    {99.98f, 100},
                                    {99.97f, 99.97f},
                                    {0.015f, 0},
                                    {0.02f, 0},
                                    {0.03f, 0.03f},
                                    {-5, 0},
                                    {250, 100},
                                    {50, 50}}) {
        Recorded r;
        ZMSliderModel slider = horizontal(r, 0);
        slider.setValue(c.in);
        EXPECT_FLOAT_EQ(slider.value(), c.out) << c.in;
        EXPECT_TRUE(r.changes.empty());
    }
}

TEST(SliderModel, FramesForHorizontalAndVerticalSliders) {
    Recorded r;
    ZMSliderModel slider = horizontal(r, 50);
    // The 6-high track is centred in the height of 14: (14 - 6) / 2 = 4. At value 50 the filled
    // part is 100 wide, and the 6-wide knob centred there starts at 97.
    EXPECT_EQ(slider.frames().track, (ZMRect{0, 4, 200, 6}));
    EXPECT_EQ(slider.frames().selected, (ZMRect{0, 4, 100, 6}));
    EXPECT_EQ(slider.frames().knob, (ZMRect{97, 4, 6, 6}));

    ZMSliderModel vertical;
    vertical.setIsVertical(true);
    // A padding of 32 on both sides of the 68 width leaves a track 4 wide.
    vertical.updatePadding(32);
    vertical.updateDotSize(8, 8, 12);
    vertical.setValue(25);
    const auto& f = vertical.layout(68, 100);
    EXPECT_EQ(f.track, (ZMRect{32, 0, 4, 100}));
    // y grows downwards, so 25 percent of 100 starts at 100 - 25 = 75.
    EXPECT_EQ(f.selected, (ZMRect{32, 75, 4, 25})) << "the filled part grows up from the bottom";
    EXPECT_EQ(f.knob, (ZMRect{30, 71, 8, 8})) << "knob centred at y = 75";

    // Nothing is laid out while the width is 0.
    ZMSliderModel empty;
    empty.setValue(80);
    EXPECT_EQ(empty.layout(0, 14).knob, ZMRect{});
}

// The value is not clamped here: x = 300 gives 150 and x = -20 gives -10. Vertical sliders count
// from the bottom, so y = 150 of 200 gives (200 - 150) / 200 * 100 = 25.
TEST(SliderModel, ValueAtPointTable) {
    Recorded r;
    ZMSliderModel slider = horizontal(r);
    for (auto [x, value] : std::vector<std::pair<double, double>>{
             {0, 0}, {50, 25}, {100, 50}, {200, 100}, {300, 150}, {-20, -10}}) {
        EXPECT_DOUBLE_EQ(slider.valueAtPoint(x, 7), value) << x;
    }
    ZMSliderModel vertical;
    vertical.setIsVertical(true);
    vertical.layout(68, 200);
    for (auto [y, value] :
         std::vector<std::pair<double, double>>{{200, 0}, {150, 25}, {0, 100}, {-50, 125}}) {
        EXPECT_DOUBLE_EQ(vertical.valueAtPoint(34, y), value) << y;
    }
}

TEST(SliderModel, PressOnTheKnobDragsAndAClickInTheBandSets) {
    Recorded r;
    ZMSliderModel slider = horizontal(r, 50);
    // The grown knob spans x = 92 to 108.
    EXPECT_TRUE(slider.inGrownKnob(92, 7));
    // The left edge belongs to the grown knob and the right edge does not.
    EXPECT_FALSE(slider.inGrownKnob(108, 7));
    // x = 96 is left of the drawn knob, which starts at 97, but inside the grown one, so the press
    // still begins a drag.
    slider.mouseDown(96, 7);
    EXPECT_TRUE(slider.isDragged());
    slider.mouseDragged(150, 7);
    slider.mouseDragged(300, 7);
    EXPECT_EQ(r.drags, (std::vector<float>{75, 100})) << "clamped at the end";
    EXPECT_TRUE(r.changes.empty());
    // The final value comes from the release point, 160 / 200 * 100 = 80, not from the last drag
    // position.
    slider.mouseUp(160, 7);
    EXPECT_FALSE(slider.isDragged());
    EXPECT_EQ(r.changes, (std::vector<float>{80}));

    // Emptied in place, so the callbacks go on recording into the same object. Value and layout
    // are then reset to bring the knob back to x = 100, which puts the press at 80 outside it.
    r = {};
    slider.setValue(50);
    slider.layout(200, 14);
    slider.mouseDown(80, 7);
    EXPECT_FALSE(slider.isDragged());
    slider.mouseDragged(90, 7);
    EXPECT_TRUE(r.drags.empty());
    slider.mouseUp(80, 7);
    EXPECT_EQ(r.changes, (std::vector<float>{40}));
    // A release outside the band (4 < y < 10) does nothing.
    slider.mouseDown(20, 12);
    slider.mouseUp(20, 12);
    EXPECT_EQ(r.changes.size(), 1u);
}

TEST(SliderModel, LeavingMidDragEndsItAtTheExitPoint) {
    Recorded r;
    ZMSliderModel slider = horizontal(r, 50);
    slider.mouseMoved(100, 7);
    EXPECT_EQ(slider.knobSize(), 10) << "the knob grows under the pointer";
    slider.mouseDown(100, 7);
    // The exit point stands for -5, which is clamped to 0 and reported as a release would be.
    slider.mouseExited(-10, 7);
    EXPECT_FALSE(slider.isDragged());
    EXPECT_EQ(r.changes, (std::vector<float>{0}));
    EXPECT_EQ(slider.knobSize(), 6) << "and shrinks when the pointer leaves";
}

TEST(SliderModel, DisabledIgnoresPressesMovesAndCursorButExitRestoresTheKnob) {
    Recorded r;
    ZMSliderModel slider = horizontal(r, 50);
    std::vector<ZMCursor> cursors;
    slider.setCursor = [&](ZMCursor c) { cursors.push_back(c); };
    slider.mouseMoved(100, 7);
    // An assertion that stops the test, because the later checks for an unchanged size of 10 mean
    // nothing unless the knob grew first.
    ASSERT_EQ(slider.knobSize(), 10);
    slider.setEnable(false);
    cursors.clear();
    slider.mouseMoved(20, 7);
    EXPECT_EQ(slider.knobSize(), 10);
    EXPECT_TRUE(cursors.empty());
    slider.mouseDown(100, 7);
    slider.mouseDragged(150, 7);
    slider.mouseUp(150, 7);
    EXPECT_FALSE(slider.isDragged());
    EXPECT_TRUE(r.changes.empty());
    EXPECT_TRUE(r.drags.empty());
    // Leaving must work even when disabled, or a knob that had grown earlier would stay large.
    slider.mouseExited(20, 7);
    EXPECT_EQ(slider.knobSize(), 6);
}

TEST(SliderModel, CursorInTheBandNearItAndFarAway) {
    Recorded r;
    ZMSliderModel slider = horizontal(r, 0);
    slider.layout(200, 30);  // band: 4 < y < 10
    std::vector<ZMCursor> cursors;
    slider.setCursor = [&](ZMCursor c) { cursors.push_back(c); };
    slider.mouseMoved(150, 6);   // in the band
    slider.mouseMoved(150, 3);   // 1 above the band
    slider.mouseMoved(150, 11);  // 1 below it
    slider.mouseMoved(150, 20);  // far away: unchanged
    // Four moves give three calls. The two arrows in a row show that the callback runs for each
    // move in or near the band, not only when the cursor changes.
    EXPECT_EQ(cursors,
              (std::vector<ZMCursor>{ZMCursor::PointingHand, ZMCursor::Arrow, ZMCursor::Arrow}));
}
