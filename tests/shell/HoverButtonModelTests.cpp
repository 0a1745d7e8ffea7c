// The players' buttons apart from the toolkit: the title button's looks per state and what each
// setter redraws, the image button's images and highlight, the title-and-image button's layout
// table, and the 0.1 s send of every button on the program clock.
#include "shell/ZMHorverTitleAndImgBtnModel.h"
#include "shell/ZMHoverImgBtnModel.h"
#include "shell/ZMHoverTitleBtnModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The four colours all differ, so a look taken from the wrong state shows up as a wrong colour in
// the comparison.
constexpr ZMColor kRed{1, 0, 0, 1};
constexpr ZMColor kGreen{0, 1, 0, 1};
constexpr ZMColor kBlue{0, 0, 1, 1};
constexpr ZMColor kGrey{0.5, 0.5, 0.5, 1};

// Receiver of a button's action. The button is given a token of `liveness`, so destroying a Target
// tells the button that its receiver is gone; `sent` counts the actions that arrived.
struct Target {
    Liveness liveness;
    int sent = 0;
};

}  // namespace

TEST(HoverTitleBtnModel, EmptyTitleAndSizeDefaults) {
    ZMHoverTitleBtnModel button;
    EXPECT_EQ(button.titleForDrawing(), "按钮");
    EXPECT_EQ(button.title(), "按钮") << "the default is stored through setTitle";
    // Zero and negative sizes both fall back to 12, while a positive size such as 13 below is
    // taken as it is.
    for (double size : {0.0, -3.0}) {
        button.setTitleSize(size);
        EXPECT_EQ(button.fontSize(), 12.0);
    }
    button.setTitleSize(13);
    EXPECT_EQ(button.fontSize(), 13.0);
    EXPECT_EQ(button.textColor(), ZMColor::white()) << "no colour draws white";
}

// The fallback differs by state: a disabled button without its own border colour uses the normal
// border, but a hovered one without a hover border draws none. The disabled fill wins even while
// the pointer is inside.
TEST(HoverTitleBtnModel, LooksPerEnabledAndHoverState) {
    struct Case {
        const char* name;
        bool enabled;
        bool hovered;
        // An empty value means that the colour was never given, which is what sets off the
        // fallback rules.
        ZMOptionalColor normalBorder, hoverBorder, disableBorder;
        ZMColor fill;
        ZMHoverTitleBtnModel::Border border;
    };
    const std::vector<Case> cases = {
        {"enabled, normal border only", true, false, kRed, {}, {}, kGreen, {kRed, 1.0}},
        {"hovered, normal border only: none", true, true, kRed, {}, {}, kBlue, {}},
        {"hover border only, not hovered", true, false, {}, kGreen, {}, kGreen, {}},
        {"hover border only, hovered", true, true, {}, kGreen, {}, kBlue, {kGreen, 1.0}},
        {"disabled takes the disabled border", false, false, kRed, {}, kBlue, kGrey, {kBlue, 1.0}},
        {"disabled falls back to the normal border", false, true, kRed, {}, {}, kGrey, {kRed, 1.0}},
        {"disabled without borders", false, false, {}, {}, {}, kGrey, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new button for each row, so no colour or hover state carries over from the row before.
        ZMHoverTitleBtnModel button;
        button.setNormalBackColor(kGreen);
        button.setHoverBackColor(kBlue);
        button.setDisableBackColor(kGrey);
        button.setNormalBorderColor(c.normalBorder);
        button.setHorverBorderColor(c.hoverBorder);
        button.setDisableBorderColor(c.disableBorder);
        button.setIsEnable(c.enabled);
        if (c.hovered) button.mouseEntered();
        EXPECT_EQ(button.backgroundFill(), c.fill);
        EXPECT_EQ(button.border(), c.border);
    }
    ZMHoverTitleBtnModel bare;
    EXPECT_EQ(bare.backgroundFill(), ZMColor::clear());
}

// One button goes through the whole sequence, so each step depends on the colours, pointer state
// and enabled state left by the steps before it.
TEST(HoverTitleBtnModel, TitleColoursCursorAndRedrawsFollowThePointer) {
    ZMHoverTitleBtnModel button;
    int titles = 0, backgrounds = 0;
    std::vector<ZMCursor> cursors;
    button.redrawTitle = [&] { ++titles; };
    button.redrawBackground = [&] { ++backgrounds; };
    button.setCursor = [&](ZMCursor c) { cursors.push_back(c); };
    button.setTitleColor(kRed);
    button.setHoverTitleColor(kGreen);
    button.setDrawUnderlineWhenHover(true);
    // The colour setters above may already have asked for redraws; starting from zero makes the
    // counts below belong to the pointer alone.
    titles = backgrounds = 0;

    button.mouseEntered();
    EXPECT_EQ(button.textColor(), kGreen);
    EXPECT_EQ(button.underlineColor(), kGreen);
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(backgrounds, 1);
    // Setting the normal colour while hovered shows it until the pointer leaves and re-enters.
    button.setTitleColor(kBlue);
    EXPECT_EQ(button.textColor(), kBlue);
    button.mouseExited();
    // Leaving gives the normal colour, which is blue by now; green comes back only with the next
    // entry.
    EXPECT_EQ(button.textColor(), kBlue);
    EXPECT_EQ(button.underlineColor(), std::nullopt);
    button.mouseEntered();
    EXPECT_EQ(button.textColor(), kGreen);
    EXPECT_EQ(cursors, (std::vector<ZMCursor>{ZMCursor::PointingHand, ZMCursor::Arrow,
                                              ZMCursor::PointingHand}));

    // Disabled: no cursor change, and without a disabled colour the title draws white.
    button.mouseExited();
    // The exit just above set the arrow cursor, so the list is emptied to catch only what the
    // disabled button does.
    cursors.clear();
    button.setIsEnable(false);
    button.mouseEntered();
    EXPECT_TRUE(cursors.empty());
    EXPECT_EQ(button.textColor(), ZMColor::white());

    // With a disabled colour, enabling and disabling switch the title colour at once.
    button.setDisableTitleColor(kGrey);
    // The button is already disabled here, so this repeats the same value after the colour has
    // been given; the check covers the two calls together.
    button.setIsEnable(false);
    EXPECT_EQ(button.textColor(), kGrey);
    button.setIsEnable(true);
    // Enabling returns to the normal blue and not to the hover green, although the pointer entered
    // while the button was disabled and has not left since.
    EXPECT_EQ(button.textColor(), kBlue);

    // Setters redraw only what their rules name.
    titles = backgrounds = 0;
    button.setTitle("Speed");
    // The same title a second time redraws nothing, so both counts stay at 1.
    button.setTitle("Speed");
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(backgrounds, 1);
    // These three setters call neither redraw callback, so their new values show only when
    // something else causes a draw.
    button.setHoverTitleColor(kRed);
    button.setCornerRadius(6);
    button.setNormalBorderColor(kRed);
    EXPECT_EQ(titles, 1);
    EXPECT_EQ(backgrounds, 1);
}

TEST(HoverTitleBtnModel, PressesSendOnceAfterATenthOfASecond) {
    testing_support::ManualClockScope clock;
    // Held by pointer so that the test can destroy the target while a send is still waiting.
    auto target = std::make_unique<Target>();
    ZMHoverTitleBtnModel button;
    button.targetAction().setTarget(target->liveness.token());
    // The action holds a bare pointer, which dangles once the target is destroyed. Only the
    // liveness token given above keeps the button from running it after that.
    button.targetAction().setAction([t = target.get()] { ++t->sent; });

    // Presses fall at 0 and 0.05 s. At 0.14 s the first send would have been due (0.10) but was
    // replaced, and the second is due at 0.15, so the count is still 0; at 0.16 it is 1.
    button.mouseDown();
    clock.advance(0.05);
    button.mouseDown();
    clock.advance(0.09);
    EXPECT_EQ(target->sent, 0) << "the second press replaced the first send";
    clock.advance(0.02);
    EXPECT_EQ(target->sent, 1);
    // Each wait of 0.2 s is longer than the 0.1 s delay, so the first send has gone out before the
    // next press could replace it: 1 + 2 = 3.
    button.mouseDown();
    clock.advance(0.2);
    button.mouseDown();
    clock.advance(0.2);
    EXPECT_EQ(target->sent, 3) << "presses 0.2 s apart send twice";

    button.setIsEnable(false);
    button.mouseDown();
    clock.advance(0.2);
    EXPECT_EQ(target->sent, 3) << "a disabled button ignores presses";

    // Return sends at once, also while disabled, when the button accepts it.
    EXPECT_FALSE(button.performKeyEquivalent("\r"));
    // Accepting Return is off by default, as the refusal just before shows. Turning it on lets in
    // Return only; a space is still refused.
    button.setAccessEnterKeyDown(true);
    EXPECT_FALSE(button.performKeyEquivalent(" "));
    EXPECT_TRUE(button.performKeyEquivalent("\r"));
    // The clock has not moved since the key, so the send was immediate, and the button is still
    // disabled from the step above.
    EXPECT_EQ(target->sent, 4);

    // A released target: presses do nothing, Return is not handled.
    button.setIsEnable(true);
    button.mouseDown();
    // The target goes while the send of the press is waiting. Its counter can't be read any more,
    // so the checks below ask the button instead.
    target.reset();
    clock.advance(0.2);
    EXPECT_FALSE(button.performKeyEquivalent("\r"));
    EXPECT_FALSE(button.targetAction().isPending());
}

TEST(HoverImgBtnModel, ImagesHighlightAndCursorPerState) {
    ZMHoverImgBtnModel button;
    std::vector<ZMCursor> cursors;
    button.setCursor = [&](ZMCursor c) { cursors.push_back(c); };
    // The model holds no pictures, only whether each one exists, and picks which to show from
    // these flags.
    button.setHasNormalImage(true);
    button.setHasHoverImage(true);
    using Image = ZMHoverImgBtnModel::Image;

    // draw() both returns the look, an image with its highlight strength, and sets the cursor, so
    // the cursor checks have to follow a draw.
    EXPECT_EQ(button.draw(), (ZMHoverImgBtnModel::Look{Image::Normal, 0.0}));
    EXPECT_EQ(cursors.back(), ZMCursor::Arrow) << "every draw of an enabled button sets a cursor";
    button.mouseEntered();
    EXPECT_EQ(button.draw(), (ZMHoverImgBtnModel::Look{Image::Hover, 0.1}));
    EXPECT_EQ(cursors.back(), ZMCursor::PointingHand);

    // Disabled while highlighted, without hoverShowBackDesk: keeps the highlight and, having no
    // disabled image, shows the normal one.
    cursors.clear();
    button.setIsEnable(false);
    EXPECT_EQ(button.draw(), (ZMHoverImgBtnModel::Look{Image::Normal, 0.1}));
    EXPECT_TRUE(cursors.empty());
    button.setHasDisableImage(true);
    button.setHoverShowBackDesk(true);
    EXPECT_EQ(button.draw(), (ZMHoverImgBtnModel::Look{Image::Disable, 0.0}));

    button.setIsEnable(true);
    // The pointer entered earlier and never left; this call clears that state without an exit
    // event, which is why the normal image comes back.
    button.resumeOrignStatus();
    EXPECT_FALSE(button.mouseEnter());
    EXPECT_EQ(button.draw().image, Image::Normal);
}

TEST(HoverImgBtnModel, TwoClicksFiftyMillisecondsApartSendOnce) {
    testing_support::ManualClockScope clock;
    Target target;
    ZMHoverImgBtnModel button;
    button.targetAction().setTarget(target.liveness.token());
    button.targetAction().setAction([&] { ++target.sent; });
    button.mouseDown();
    clock.advance(0.05);
    button.mouseDown();
    // The second press at 0.05 s is due at 0.15 s. The clock stands at 0.149 here and at 0.151
    // after the next step, one millisecond on either side.
    clock.advance(0.099);
    EXPECT_EQ(target.sent, 0);
    clock.advance(0.002);
    EXPECT_EQ(target.sent, 1);
    button.setIsEnable(false);
    button.mouseDown();
    clock.advance(0.2);
    EXPECT_EQ(target.sent, 1);
}

TEST(HorverTitleAndImgBtnModel, LayoutTable) {
    using Model = ZMHorverTitleAndImgBtnModel;
    // Bounds 100 x 30, an image of 20 x 40 (drawn 15 x 30), a title of 50 x 15, d = 4, e = 6.
    struct Case {
        uint64_t type, alignment;
        double imageX, titleX;
    };
    // Centred start of the whole group: image 15, gap 4 and title 50 make 69, which leaves 31, so
    // x0 is 15.5.
    const double x0 = (100 - (15 + 50 + 4)) / 2.0;
    // Type 0 puts the image first, type 1 the title. Alignment 0 starts 6 from the left, so the
    // title is at 6 + 15 + 4 = 25. Alignment 1 ends 6 from the right, so the title is at 100 - 6 -
    // 50 = 44 and the image at 44 - 4 - 15 = 25. The other values tried, 2 and 7, centre the
    // group.
    const std::vector<Case> cases = {
        {0, 0, 6, 25}, {0, 1, 25, 44}, {0, 2, x0, x0 + 19},
        {1, 0, 60, 6}, {1, 1, 79, 25}, {1, 7, x0 + 54, x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " alignment " << c.alignment);
        auto out = Model::layout({100, 30}, {20, 40}, {50, 15}, c.type, c.alignment, 4, 6);
        ASSERT_TRUE(out.drawn);
        // The image is scaled to the full height of 30, by 30 / 40, so its width of 20 becomes 15.
        // The title keeps its size and is centred: (30 - 15) / 2 = 7.5.
        EXPECT_EQ(out.image, (ZMRect{c.imageX, 0, 15, 30}));
        EXPECT_EQ(out.title, (ZMRect{c.titleX, 7.5, 50, 15}));
    }
    // An unknown type is reported as not drawn.
    EXPECT_FALSE(Model::layout({100, 30}, {20, 40}, {50, 15}, 2, 0, 4, 6).drawn);
    // A long title is cut to what is left beside the image.
    auto cut = Model::layout({100, 30}, {20, 40}, {300, 15}, 0, 0, 4, 6);
    EXPECT_EQ(cut.title.width, 100 - 4 - 15);
}

TEST(HorverTitleAndImgBtnModel, DefaultsLooksHoverCallbackAndRelease) {
    testing_support::ManualClockScope clock;
    Target target;
    ZMHorverTitleAndImgBtnModel button;
    // The default title and colour are checked after this explicit call, while the title button
    // above has its default from construction.
    button.fillDefaults();
    EXPECT_EQ(button.title, "按钮");
    EXPECT_EQ(button.currentTitleColor(), ZMColor::black());
    button.hoverTitleColor = kGreen;
    button.hasHorverImage = true;
    std::vector<bool> hovers;
    button.mouseHorverBlock = [&](bool entered) { hovers.push_back(entered); };
    button.mouseEntered();
    EXPECT_EQ(button.currentTitleColor(), kGreen);
    EXPECT_EQ(button.currentImage(), ZMHorverTitleAndImgBtnModel::Image::Hover);
    button.mouseExited();
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));

    // Disabled: only mouseIsIn is tracked; the release sends nothing.
    button.targetAction().setTarget(target.liveness.token());
    button.targetAction().setAction([&] { ++target.sent; });
    button.isEnable = false;
    button.mouseEntered();
    EXPECT_TRUE(button.mouseIsIn());
    EXPECT_EQ(hovers.size(), 2u);
    // This button sends on release, where the other two send on press; the 0.1 s delay is the
    // same.
    button.mouseUp();
    clock.advance(0.2);
    EXPECT_EQ(target.sent, 0);
    // The pointer is inside and a hover image exists, yet a disabled button shows the normal
    // image.
    EXPECT_EQ(button.currentImage(), ZMHorverTitleAndImgBtnModel::Image::Normal);
    button.isEnable = true;
    button.mouseUp();
    clock.advance(0.11);
    EXPECT_EQ(target.sent, 1);
}
