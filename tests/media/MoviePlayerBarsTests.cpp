// The rules of the video player's bars and popups apart from the toolkit: the progress slider's
// seek fraction and time labels, the slides and fades, where the popups go beside the control
// bar, the resolution popup's height and rows, and which clicks close a popup.
#include "media/BRMoviePlayerBarsModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace Bars = BRMoviePlayerBars;

TEST(MoviePlayerBars, ProgressFractionAndLabels) {
    for (auto [value, fraction] : std::vector<std::pair<double, double>>{
             {-3, 0}, {0, 0}, {25, 0.25}, {98.9, 0.989}, {99, 0.999}, {100, 0.999}}) {
        EXPECT_DOUBLE_EQ(Bars::progressFraction(value), fraction) << value;
    }
    struct Case {
        bool ended, hasMedia;
        int64_t time, length;
        Bars::ProgressDisplay display;
    };
    for (const Case& c :
         std::vector<Case>{{false, true, 95'400, 3'600'000, {"01:35", "01:00:00", 2}},
                           {false, true, 0, 0, {"00:00", "00:00", 0}},
                           {false, true, 61'000, 60'000, {"00:00", "00:00", 0}},
                           {true, true, 1'000, 60'000, {"00:00", "00:00", 0}},
                           {false, false, 1'000, 60'000, {"00:00", "00:00", 0}},
                           {false, true, 30'000, 60'000, {"00:30", "01:00", 50}}}) {
        EXPECT_EQ(Bars::progressDisplay(c.ended, c.hasMedia, c.time, c.length), c.display)
            << c.time << " of " << c.length;
    }
    EXPECT_EQ(Bars::draggingLabel(50, 120'000), "01:00");
}

TEST(MoviePlayerBars, SlidesAndFadesDropRequestsForTheStateTheyAreIn) {
    Bars::Slide slide;
    EXPECT_FALSE(slide.show()) << "bars start shown";
    EXPECT_TRUE(slide.hide());
    EXPECT_FALSE(slide.hide());
    EXPECT_TRUE(slide.show());

    Bars::Fade fade;
    EXPECT_TRUE(fade.show());
    EXPECT_FALSE(fade.hide()) << "a hide while the fade in runs is dropped";
    EXPECT_FALSE(fade.isHidden);
    fade.finished();
    EXPECT_TRUE(fade.hide());
    // A show during the fade out is dropped but still clears isHidden: the next toggle hides.
    EXPECT_FALSE(fade.show());
    EXPECT_FALSE(fade.isHidden);
    fade.finished();
    EXPECT_TRUE(fade.hide());
}

TEST(MoviePlayerBars, PopupFramesBesideTheControlBar) {
    const ZMRect bar = Bars::controlBarFrame(960);
    EXPECT_EQ(bar, (ZMRect{249, 20, 462, 89}));
    struct Case {
        Bars::PopupKind kind;
        double height;
        ZMRect frame;
    };
    for (const Case& c : std::vector<Case>{{Bars::PopupKind::Volume, 0, {611, 68, 68, 204}},
                                           {Bars::PopupKind::Speed, 0, {513, 68, 92, 204}},
                                           {Bars::PopupKind::Resolution, 84, {503, 68, 200, 84}}}) {
        EXPECT_EQ(Bars::popupFrame(c.kind, bar, c.height), c.frame);
    }
    // A click 10 below the volume popup (in the gap above the bar's button) keeps it open;
    // one beside it or above it closes it.
    const ZMRect volume = Bars::popupFrame(Bars::PopupKind::Volume, bar);
    EXPECT_FALSE(Bars::clickClosesPopup(volume, 640, 58));
    EXPECT_FALSE(Bars::clickClosesPopup(volume, 640, 200));
    EXPECT_TRUE(Bars::clickClosesPopup(volume, 640, 40));
    EXPECT_TRUE(Bars::clickClosesPopup(volume, 500, 200));
    EXPECT_TRUE(Bars::clickClosesPopup(volume, 640, 300));
}

TEST(MoviePlayerBars, ResolutionPopupHeightsAndRows) {
    struct Case {
        size_t count;
        double textHeight;
        double height;
    };
    for (const Case& c : std::vector<Case>{
             {2, 0, 84}, {4, 0, 164}, {1, 15, 57}, {0, 15, 57}, {1, 30.2, 71}, {1, 17, 57}}) {
        EXPECT_EQ(Bars::resolutionPopupHeight(c.count, c.textHeight), c.height) << c.count;
    }
    // Two entries: the first at the top (y 44 from the bottom), the second at y 4.
    EXPECT_EQ(Bars::resolutionRowFrame(0, 2), (ZMRect{4, 44, 192, 36}));
    EXPECT_EQ(Bars::resolutionRowFrame(1, 2), (ZMRect{4, 4, 192, 36}));
    EXPECT_EQ(Bars::resolutionRowFrame(0, 4), (ZMRect{4, 124, 192, 36}));
    EXPECT_EQ(Bars::volumeLabel(99.9), "99%");
    EXPECT_EQ(Bars::volumeLabel(0), "0%");
}
