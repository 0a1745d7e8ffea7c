// The playlist scroller's drawing rules: the arrow layout, which caps a track gets, the knob's
// capsule, the arrows' shapes and which parts fit.
#include "shell/ZMMusicListScrollerGeometry.h"

#include <gtest/gtest.h>

namespace {

using G = ZMMusicListScrollerGeometry;
using Position = G::ArrowsPosition;

// The preference counts only for the Default position, with DoubleMax when there is none. None
// overrides the preference, and Other keeps the layout passed as the last argument.
TEST(MusicListScrollerGeometryTest, TheLayoutComesFromThePreferenceOrThePosition) {
    EXPECT_EQ(G::arrowPosition(Position::Default, std::nullopt, ""), "DoubleMax");
    EXPECT_EQ(G::arrowPosition(Position::Default, std::string("Single"), "DoubleMax"), "Single");
    EXPECT_EQ(G::arrowPosition(Position::None, std::string("Single"), "DoubleMax"), "None");
    EXPECT_EQ(G::arrowPosition(Position::Other, std::string("Single"), "DoubleMax"), "DoubleMax");
}

TEST(MusicListScrollerGeometryTest, OrientationByShape) {
    EXPECT_TRUE(G::isHoriz(200, 15));
    EXPECT_FALSE(G::isHoriz(15, 200));
    // A square counts as vertical: the width has to be greater than the height to be horizontal.
    EXPECT_FALSE(G::isHoriz(15, 15));
}

// DoubleMax gives one cap, None gives both ends, and Single or an unknown name gives none, the
// same in both orientations.
TEST(MusicListScrollerGeometryTest, CapsByLayoutAndOrientation) {
    const G::Rect horizontal{0, 0, 200, 15};
    const G::Rect vertical{0, 0, 15, 200};
    struct Case {
        G::Rect slot;
        const char* layout;
        size_t caps;
    };
    const Case cases[] = {
        {horizontal, "DoubleMax", 1}, {horizontal, "None", 2},    {horizontal, "Single", 0},
        {horizontal, "Custom", 0},    {vertical, "DoubleMax", 1}, {vertical, "None", 2},
        {vertical, "Single", 0},      {vertical, "Whatever", 0},
    };
    for (const Case& c : cases) {
        const bool h = G::isHoriz(c.slot.width, c.slot.height);
        EXPECT_EQ(G::caps(c.slot, h, c.layout).size(), c.caps) << c.layout << " " << h;
    }
    // The horizontal start cap: a half circle on the left end and a band to x + 8.
    const auto start = G::caps(horizontal, true, "DoubleMax").front();
    // The radius is half the slot's height of 15. The centre at 12.5 lies 5 further in than the
    // radius, so the arc reaches left to x = 5.
    EXPECT_EQ(start.shape.arc, (G::Arc{{12.5, 7.5}, 7.5, 90, 270}));
    EXPECT_EQ(start.shape.points, (std::vector<G::Point>{{8, 0}, {0, 0}, {0, 15}, {8, 15}}));
    // None gives both caps with the end cap last. Centre 189.5 plus radius 7.5 reaches y = 197, 3
    // short of the slot's end.
    const auto end = G::caps(vertical, false, "None").back();
    EXPECT_EQ(end.shape.arc, (G::Arc{{7.5, 189.5}, 7.5, 0, 180}));
}

// Upright, the radius is 1 less than half the width: 11 / 2 - 1 = 4.5. The arc centres lie one
// radius in from each end, at 20 + 4.5 = 24.5 and 80 - 4.5 = 75.5.
TEST(MusicListScrollerGeometryTest, TheKnobIsACapsuleOnItsRectangle) {
    const G::Capsule outer = G::capsule({1, 20, 11, 60}, false);
    EXPECT_EQ(outer.first, (G::Arc{{6.25, 24.5}, 4.5, 180, 0}));
    EXPECT_EQ(outer.second, (G::Arc{{6.25, 75.5}, 4.5, 0, 180}));
    // The rectangle is 1 smaller on every side. Both centres stay where they were and only the
    // radius drops by 1, so the two capsules are concentric.
    const G::Capsule inner = G::capsule({2, 21, 9, 58}, false);
    EXPECT_EQ(inner.first, (G::Arc{{6.25, 24.5}, 3.5, 180, 0}));
    EXPECT_EQ(inner.second, (G::Arc{{6.25, 75.5}, 3.5, 0, 180}));
    // Lying flat follows its own numbers: radius 11 / 2 - 0.5 = 5, with the centres 5.25 in from
    // each end, at 35.25 and 74.75.
    const G::Capsule across = G::capsule({30, 2, 50, 11}, true);
    EXPECT_EQ(across.first, (G::Arc{{35.25, 7}, 5, 90, 270}));
    EXPECT_EQ(across.second, (G::Arc{{74.75, 7}, 5, 270, 90}));
}

TEST(MusicListScrollerGeometryTest, ArrowsOnlyInTheirLayoutsAndHighlightedByTheHitPart) {
    // The two arrows share the edge at y = 185, decrement before increment; the divider expected
    // below lies half a unit past that edge, at 185.5.
    const G::Rect decrement{0, 170, 15, 15};
    const G::Rect increment{0, 185, 15, 15};
    EXPECT_FALSE(G::arrow(G::Arrow::Increment, false, false, "None", decrement, increment));
    EXPECT_FALSE(G::arrow(G::Arrow::Decrement, false, false, "Custom", decrement, increment));

    auto doubleMax = G::arrow(G::Arrow::Decrement, true, false, "DoubleMax", decrement, increment);
    // The result is empty when the layout has no arrows, so it must be checked before it is
    // dereferenced.
    ASSERT_TRUE(doubleMax);
    EXPECT_EQ(doubleMax->gradient, G::arrowPushedGradient());
    ASSERT_TRUE(doubleMax->divider);
    EXPECT_EQ(doubleMax->divider->from, (G::Point{0, 185.5}));
    EXPECT_EQ(doubleMax->triangle.front(), (G::Point{7.5, 174.5}));
    auto single = G::arrow(G::Arrow::Increment, false, false, "Single", decrement, increment);
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->divider);
    EXPECT_EQ(single->gradient, G::arrowNormalGradient());
    auto whole = G::arrow(G::Arrow::Increment, false, false, "DoubleMax", decrement, increment);
    EXPECT_EQ(whole->background.rect, increment);

    // Empty arrow rectangles still give finite shapes.
    auto empty = G::arrow(G::Arrow::Decrement, false, true, "DoubleMax", {}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->background.arc->radius, 0);

    struct Hit {
        G::Arrow arrow;
        int part;
        bool highlighted;
    };
    // Part 0 lights only the increment arrow, part 1 only the decrement arrow, 2 lights both and
    // -1 neither.
    const Hit hits[] = {
        {G::Arrow::Increment, -1, false}, {G::Arrow::Increment, 0, true},
        {G::Arrow::Increment, 1, false},  {G::Arrow::Increment, 2, true},
        {G::Arrow::Decrement, -1, false}, {G::Arrow::Decrement, 0, false},
        {G::Arrow::Decrement, 1, true},   {G::Arrow::Decrement, 2, true},
    };
    for (const Hit& hit : hits) {
        EXPECT_EQ(G::arrowHighlighted(hit.arrow, hit.part), hit.highlighted)
            << static_cast<int>(hit.arrow) << " " << hit.part;
    }
}

TEST(MusicListScrollerGeometryTest, UsablePartsByWhatFits) {
    const G::Rect knob{1, 0, 11, 60};
    // Both arrows are 13 wide; the 6.5 in the sum below is half of that, on top of the two heights
    // of 15.
    const G::Rect decrement{0, 0, 13, 15};
    const G::Rect increment{0, 0, 13, 15};
    // Arrows take 15 + 15 + 6.5 = 36.5; with the knob 96.5.
    struct Case {
        Position position;
        double length;
        G::UsableParts parts;
    };
    // Both limits are inclusive: exactly 96.5 still fits everything and exactly 36.5 still fits
    // the arrows, while half a unit less drops to the next level. With position None the length is
    // not held against the knob: 10 gives All although the knob is 60 long.
    const Case cases[] = {
        {Position::Default, 200, G::UsableParts::All},
        {Position::Default, 96.5, G::UsableParts::All},
        {Position::Default, 96, G::UsableParts::OnlyArrows},
        {Position::Default, 36.5, G::UsableParts::OnlyArrows},
        {Position::Default, 36, G::UsableParts::None},
        {Position::None, 10, G::UsableParts::All},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G::usableParts(c.position, false, c.length, knob, decrement, increment), c.parts)
            << c.length;
    }
}

}  // namespace
