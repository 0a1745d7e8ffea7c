// The rules of the video player's bars and popups apart from the toolkit: the progress slider's
// seek fraction and time labels, the slides and fades, where the popups go beside the control
// bar, the resolution popup's height and rows, which clicks close a popup, how wide the title
// buttons grow for their titles and where the bottom toast goes beside an open popup.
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

    // A request the way a fade already goes is dropped; the other way it turns the fade round, so
    // the state counted is always the one being shown.
    Bars::Fade fade;
    EXPECT_TRUE(fade.show());
    EXPECT_FALSE(fade.show());
    EXPECT_TRUE(fade.hide()) << "a hide while the fade in runs turns it round";
    EXPECT_TRUE(fade.isHidden);
    EXPECT_FALSE(fade.hide());
    EXPECT_TRUE(fade.show()) << "a show while the fade out runs turns it round";
    EXPECT_FALSE(fade.isHidden);
    fade.finished();
    EXPECT_FALSE(fade.inAnimation);
    EXPECT_TRUE(fade.hide());
    fade.finished();
    EXPECT_TRUE(fade.isHidden);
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

TEST(MoviePlayerBars, TitleButtonsGrowLeftwardsForTheirTitles) {
    struct Case {
        const char* name;
        double speedTitle, resolutionTitle, shift;
        Bars::TitleButtonPlaces places;
    };
    for (const Case& c : std::vector<Case>{
             {"short titles keep the bar's layout", 30, 30, 0, {270, 44, 318, 48}},
             {"the resolution hidden closes its gap", 30, 0, -40, {310, 44, 318, 48}},
             {"long titles grow leftwards", 60, 70.2, 0, {231, 60, 295, 71}},
             {"a long speed title beside a hidden resolution", 60, 0, -40, {294, 60, 318, 48}},
         }) {
        EXPECT_EQ(Bars::titleButtonPlaces(c.speedTitle, c.resolutionTitle, c.shift), c.places)
            << c.name;
    }
}

TEST(MoviePlayerBars, TheToastStaysClearOfAnOpenPopup) {
    const ZMRect bar = Bars::controlBarFrame(960);
    const ZMRect speed = Bars::popupFrame(Bars::PopupKind::Speed, bar, 204);
    const ZMRect volume = Bars::popupFrame(Bars::PopupKind::Volume, bar, 204);
    const ZMRect shortResolution = Bars::popupFrame(Bars::PopupKind::Resolution, bar, 57);
    const ZMRect tallResolution = Bars::popupFrame(Bars::PopupKind::Resolution, bar, 164);
    struct Case {
        const char* name;
        double width;
        std::vector<ZMRect> open;
        ZMRect frame;
    };
    for (const Case& c : std::vector<Case>{
             {"no popup: centred", 200, {}, {380, 130, 200, 36}},
             {"beside the speed popup: moved left", 200, {speed}, {305, 130, 200, 36}},
             {"clear of the volume popup already", 200, {volume}, {380, 130, 200, 36}},
             {"a wide toast moves left of the volume popup", 500, {volume}, {103, 130, 500, 36}},
             {"under a short resolution popup's top", 200, {shortResolution}, {380, 130, 200, 36}},
             {"beside a tall resolution popup", 200, {tallResolution}, {295, 130, 200, 36}},
             {"no room on the left: above the popup", 600, {speed}, {180, 280, 600, 36}},
         }) {
        EXPECT_EQ(Bars::toastFrame(960, c.width, c.open), c.frame) << c.name;
    }
    // Whatever its width, the toast never covers an open popup.
    for (const ZMRect& popup : {speed, volume, shortResolution, tallResolution}) {
        for (double width = 40; width <= 940; width += 30) {
            const ZMRect toast = Bars::toastFrame(960, width, {popup});
            const bool apart = toast.maxX() <= popup.x || popup.maxX() <= toast.x ||
                               toast.maxY() <= popup.y || popup.maxY() <= toast.y;
            EXPECT_TRUE(apart) << "width " << width << " popup at " << popup.x;
        }
    }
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
