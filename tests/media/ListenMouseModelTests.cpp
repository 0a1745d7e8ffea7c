// The overlay's rules on the manual clock: when bars and cursor hide, what activity is, which
// clicks and keys the view takes, and how playback's begin and end drive its timer.
#include "media/BRListenMouseModel.h"
#include "platform/NotificationCenter.h"
#include "services/ZMNotificationNames.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ManualClockScope;

// Counts what the model asks for through its callbacks. The callbacks keep a pointer to this
// object, so it has to outlive its model; the tests declare it first, and it is therefore
// destroyed last.
struct Recorder {
    int hides = 0;
    int shows = 0;
    int singles = 0;
    int doubles = 0;
    std::vector<uint16_t> keys;
    // What the key callback answers, and so what keyDown is expected to return: true keeps the
    // key, false passes it on.
    bool consume = true;

    std::shared_ptr<BRListenMouseModel> make() {
        auto model = BRListenMouseModel::create();
        model->hideBarBlock = [this] { ++hides; };
        model->showBarBlock = [this] { ++shows; };
        model->oneClicked = [this] { ++singles; };
        model->doubleClicked = [this] { ++doubles; };
        model->keyDownBlock = [this](uint16_t key) {
            keys.push_back(key);
            return consume;
        };
        return model;
    }
};

// The model learns about playback through the default notification center, so these helpers need
// no model, and each model that is listening at that moment hears them.
void begin() {
    NotificationCenter::defaultCenter().post(kMediaPlayerBeginNotification);
}
void end() {
    NotificationCenter::defaultCenter().post(kMediaPlayerEndNotification);
}

}  // namespace

TEST(ListenMouseModelTest, BarsHideAfterTwoIdleSecondsAndActivityShowsThem) {
    ManualClockScope clock;
    Recorder r;
    auto model = r.make();
    model->mouseEntered();
    EXPECT_EQ(r.shows, 1);
    EXPECT_FALSE(model->timerRunning()) << "no timer before playback begins";
    begin();
    EXPECT_TRUE(model->timerRunning());
    EXPECT_EQ(r.hides, 0);
    // The timer checks once a second. Activity was at 0 s, so the check at 2 s finds exactly 2 s
    // and hides nothing, the one at 3 s hides, and those at 4 s and 5 s hide again, which makes
    // three. The move at 5 s restarts the count, so the checks at 6 s and 7 s add none.
    clock.advance(2.0);
    EXPECT_EQ(r.hides, 0) << "2 s is not more than 2 s";
    clock.advance(1.0);
    EXPECT_EQ(r.hides, 1);
    clock.advance(2.0);
    EXPECT_EQ(r.hides, 3) << "on every tick while idle";
    model->mouseMoved();
    EXPECT_EQ(r.shows, 2);
    clock.advance(2.0);
    EXPECT_EQ(r.hides, 3);
}

TEST(ListenMouseModelTest, BarsStayWhileThePointerRestsOnThemAndGoTwoSecondsAfterItLeaves) {
    ManualClockScope clock;
    Recorder r;
    auto model = r.make();
    bool onControls = true;
    model->pointerOnControls = [&] { return onControls; };
    model->mouseMoved();
    begin();
    // Each check that finds the pointer on the controls counts as fresh activity. The last of
    // these is at 10 s, so 12 s is not yet more than 2 s of idling and the bars go at 13 s.
    clock.advance(10.0);
    EXPECT_EQ(r.hides, 0) << "the pointer rests on a bar";
    EXPECT_FALSE(model->isCursorHidden());
    onControls = false;
    clock.advance(2.0);
    EXPECT_EQ(r.hides, 0) << "counted from the last tick it was there";
    clock.advance(1.0);
    EXPECT_EQ(r.hides, 1);
}

TEST(ListenMouseModelTest, PlaybackBeginningWithNoActivityHidesAtOnce) {
    ManualClockScope clock;
    Recorder r;
    auto model = r.make();
    bool cursorHidden = false;
    model->setCursorHidden = [&](bool hidden) { cursorHidden = hidden; };
    model->mouseExited();
    // No time passes on the manual clock in this test, so the hide can come only from a check made
    // within the notification itself.
    begin();
    EXPECT_EQ(r.hides, 1) << "the tick that runs when the timer is made";
    EXPECT_FALSE(cursorHidden) << "the cursor is outside";
}

TEST(ListenMouseModelTest, TheCursorHidesOnlyInsideAfterSixSecondsAndNeverInTheMusicWindow) {
    // The clock, recorder and model are made anew in each round, so the times below count from
    // zero for both windows.
    for (bool music : {false, true}) {
        SCOPED_TRACE(music ? "music window" : "video window");
        ManualClockScope clock;
        Recorder r;
        auto model = r.make();
        if (music) model->startListenForMusicWindow();
        bool cursorHidden = false;
        model->setCursorHidden = [&](bool hidden) { cursorHidden = hidden; };
        model->mouseEntered();
        begin();
        clock.advance(1.0);
        EXPECT_EQ(r.hides, 0);
        // At 2 s the music window has idled longer than its 1 s limit and hides its bars, while
        // the video window is only just at its limit of 2 s.
        clock.advance(1.0);
        EXPECT_EQ(r.hides, music ? 1 : 0) << "the music window hides its bars after 1 s";
        // Now at 7 s, which is past the 6 s limit for the cursor. After the move that follows,
        // another 7 s have to pass before it hides again.
        clock.advance(5.0);
        EXPECT_EQ(cursorHidden, !music);
        model->mouseMoved();
        EXPECT_FALSE(cursorHidden);
        clock.advance(7.0);
        EXPECT_EQ(cursorHidden, !music);
        model->mouseExited();
        EXPECT_FALSE(cursorHidden) << "leaving the view shows the cursor";
        clock.advance(3.0);
        EXPECT_FALSE(cursorHidden) << "never hidden outside";
        end();
    }
}

TEST(ListenMouseModelTest, EndStopsTheShowCallbackAndTheTimerUntilTheNextBegin) {
    ManualClockScope clock;
    Recorder r;
    auto model = r.make();
    bool cursorHidden = false;
    model->setCursorHidden = [&](bool hidden) { cursorHidden = hidden; };
    model->mouseEntered();
    begin();
    // Long enough for the cursor to hide, so that the end has something to bring back.
    clock.advance(7.0);
    ASSERT_TRUE(cursorHidden);
    end();
    EXPECT_FALSE(cursorHidden) << "the end shows the cursor";
    EXPECT_TRUE(model->timerRunning()) << "until its next tick";
    // Taken after the end because entering the view has already counted one show; only a change
    // from here on matters.
    int shows = r.shows;
    model->mouseMoved();
    EXPECT_EQ(r.shows, shows) << "no show callback after the end";
    int hides = r.hides;
    // The hide at 8 s comes although the pointer moved at 7 s, after the end. The same check then
    // stops the timer, so the five seconds that follow add nothing.
    clock.advance(1.0);
    EXPECT_EQ(r.hides, hides + 1) << "the last tick still checks";
    EXPECT_FALSE(model->timerRunning());
    clock.advance(5.0);
    EXPECT_EQ(r.hides, hides + 1);

    // A begin before the ending tick keeps the same timer going.
    begin();
    // No time passes between the end and the new begin, so the check that would stop the timer
    // never sees the ended state. Show callbacks work again afterwards.
    end();
    begin();
    clock.advance(3.0);
    EXPECT_TRUE(model->timerRunning());
    model->mouseMoved();
    EXPECT_EQ(r.shows, shows + 1);
}

TEST(ListenMouseModelTest, ClicksOutsideTheControlBandOnly) {
    // The band is 452 wide and centred: 500 minus 226 is 274, and 500 plus 226 is 726. Its edges
    // count as outside, so a click at x = 274 is taken, while one at y = 45.5 lies inside and is
    // left to the controls. A single click that is taken also shows the bars; a double click does
    // not.
    struct Row {
        const char* what;
        double x, y;
        int count;
        bool taken;
        int singles, doubles, shows;
    };
    // A window 1000 wide: the band spans 274 < x < 726 and 45 < y < 108 from the bottom.
    const Row rows[] = {
        {"single click above the band", 500, 300, 1, true, 1, 0, 1},
        {"double click above the band", 500, 300, 2, true, 0, 1, 0},
        {"single click in the band", 500, 60, 1, false, 0, 0, 0},
        {"double click in the band", 500, 60, 2, false, 0, 0, 0},
        {"triple click outside", 500, 300, 3, false, 0, 0, 0},
        {"on the band's left edge", 274, 60, 1, true, 1, 0, 1},
        {"on the band's top edge", 500, 108, 2, true, 0, 1, 0},
        {"just inside the bottom edge", 500, 45.5, 1, false, 0, 0, 0},
    };
    ManualClockScope clock;
    for (const Row& row : rows) {
        // A new recorder for each row makes the expected counts absolute instead of running
        // totals.
        Recorder r;
        auto model = r.make();
        EXPECT_EQ(model->mouseDown(row.x, row.y, 1000, row.count), row.taken) << row.what;
        EXPECT_EQ(r.singles, row.singles) << row.what;
        EXPECT_EQ(r.doubles, row.doubles) << row.what;
        EXPECT_EQ(r.shows, row.shows) << row.what;
    }
    // Empty callback slots are skipped.
    auto bare = BRListenMouseModel::create();
    // A click is still taken when nobody listens for it: the return value depends on the place and
    // the number of clicks, not on the callbacks.
    EXPECT_TRUE(bare->mouseDown(10, 300, 1000, 2));
    EXPECT_TRUE(bare->mouseDown(10, 300, 1000, 1));
}

TEST(ListenMouseModelTest, ArrowsRestartTheIdleCountWithoutShowingAnything) {
    ManualClockScope clock;
    Recorder r;
    auto model = r.make();
    model->mouseEntered();
    begin();
    // The arrow at 2 s restarts the count, so the check at 4 s finds only 2 s of idling. Space at
    // 4 s does not restart it, and the check at 5 s finds 3 s and hides the bars.
    clock.advance(2.0);
    EXPECT_TRUE(model->keyDown(BRListenMouseModel::kKeyRight));
    EXPECT_EQ(r.shows, 1) << "only the entry showed the bars";
    clock.advance(2.0);
    EXPECT_EQ(r.hides, 0) << "the count started again at the arrow";
    EXPECT_TRUE(model->keyDown(BRListenMouseModel::kKeySpace));
    clock.advance(1.0);
    EXPECT_EQ(r.hides, 1) << "other keys are no activity";
    r.consume = false;
    EXPECT_FALSE(model->keyDown(BRListenMouseModel::kKeyLeft)) << "passed on when not consumed";
    // The codes for right, space and left in the order pressed. The left arrow is listed although
    // it was passed on, because the callback runs before its answer is known.
    EXPECT_EQ(r.keys, (std::vector<uint16_t>{124, 49, 123}));

    model->removeMonitor();
    // The answer would be false in any case, as `consume` is still off. The unchanged number of
    // keys on the next line is what shows that the callback no longer runs.
    EXPECT_FALSE(model->keyDown(BRListenMouseModel::kKeySpace));
    EXPECT_EQ(r.keys.size(), 3u);
    auto bare = BRListenMouseModel::create();
    EXPECT_FALSE(bare->keyDown(BRListenMouseModel::kKeyLeft)) << "no key callback: passes on";
}
