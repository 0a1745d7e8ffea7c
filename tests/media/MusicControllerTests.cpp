// The music player's logic on a recording engine: which track plays after each trigger in each
// mode, when a stop counts as a failure, deleting and clearing the list, keys and volume, and
// what late answers may still change.
#include "media/BRMusicController.h"
#include "media/FakeAudioEngine.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using State = BRAudioEngine::State;
using Strings = std::vector<std::string>;

// Drives the music window's controller through its keys, buttons, list panel and engine events,
// and checks the calls that reach a fake audio engine. A factory hands the same engine to each
// controller, and a manual clock decides when timers fire. Most tests call open(), which plays the
// first track and drops the calls recorded so far, then trigger something and read the new calls
// with takeCalls(). Work that arrives through the main loop is waited for instead. Tests with a
// table of cases run TearDown() and SetUp() for each case, which renews the controller but keeps
// the engine and the clock.
std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// The prefix goes into the path only: makeList(2, "/music/other") gives /music/other0.mp3 with the
// name track0.mp3. Tests with two lists therefore compare paths, since the names are equal.
BRSharedMusicList makeList(size_t count, const std::string& prefix = "/music/track") {
    auto list = std::make_shared<BRMusicList>();
    for (size_t i = 0; i < count; ++i) {
        auto item = std::make_shared<BRFileModel>();
        item->path = prefix + std::to_string(i) + ".mp3";
        item->name = "track" + std::to_string(i) + ".mp3";
        // Needed for the track to play at all: the controller answers another kind with a message
        // in the title, as the last test shows.
        item->fileType = BRFileModel::Music;
        list->push_back(item);
    }
    return list;
}

// Counts a notification while alive.
class Counter {
  public:
    // Counts from its construction on, so a counter made after open() does not see what opening
    // posted.
    explicit Counter(const char* name)
        : token_(NotificationCenter::defaultCenter().addObserver(
              name, [this](const NotificationCenter::Object& object) {
                  ++count;
                  last = object;
              })) {}
    // The callback holds this object's address, so it must be unregistered before the object goes.
    ~Counter() { NotificationCenter::defaultCenter().removeObserver(token_); }
    int count = 0;
    NotificationCenter::Object last;

  private:
    // Declared after count and last, so both are initialized before the constructor registers the
    // callback that writes to them.
    uint64_t token_;
};

class MusicControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The capture copies the shared pointer, so the factory keeps the engine alive by itself
        // until TearDown() removes it.
        BRAudioEngine::setFactory([engine = engine] { return engine; });
        controller = std::make_unique<BRMusicController>();
        controller->isKeyWindow = [this] { return keyWindow; };
        controller->randomSource = [this] {
            // Without prepared draws the random source gives 0, so a test that does not care about
            // random play needs none.
            if (draws.empty()) return uint32_t{0};
            const uint32_t draw = draws.front();
            draws.pop_front();
            return draw;
        };
    }
    void TearDown() override {
        // The controller goes first, while the factory and the shared player are still in place.
        // The shared player outlives a test, so it is cleared for the next window to claim the
        // engine anew.
        controller.reset();
        BRAudioEngine::setFactory(nullptr);
        ZMFunctionTools::shareFunctionTools().setVlcAudioPlayer(nullptr);
    }

    // Opens the window on a list at an index and lets the first play happen.
    void open(BRSharedMusicList playlist, int64_t index) {
        // The test and the controller share one list, so a test sees the controller's deletions
        // and the flags it sets on the items.
        list = std::move(playlist);
        controller->setPlayMusics(list);
        controller->setMusicIndex(index);
        controller->viewDidLoad();
        clock.advance(BRMusicController::kFirstPlayDelay);
        // The fake does not report that it plays until told to, and the controller waits for that
        // report before it shows the title.
        engine->announce(State::Playing);
        engine->takeCalls();
    }
    // The mode lives in the user defaults and TearDown() does not clear it, so a test whose result
    // depends on it sets it before open().
    static void setMode(int64_t mode) {
        UserDefaults::standardUserDefaults().setObject(BRMusicController::kPlayModelKey, mode);
    }
    std::string title() const { return controller->playTitleBar().title(); }

    // Declared first, so the manual clock is in place before the engine and the controller exist
    // and goes away after them.
    testing_support::ManualClockScope clock;
    // Made once per test. What one case sets on it, such as a length or a volume, is still there
    // in the next case of the same test.
    std::shared_ptr<FakeAudioEngine> engine = std::make_shared<FakeAudioEngine>();
    std::unique_ptr<BRMusicController> controller;
    BRSharedMusicList list;
    // Raw random numbers, used up from the front.
    std::deque<uint32_t> draws;
    bool keyWindow = true;
};

// Does the steps of open() by hand, because open() would throw away the calls and pass over the
// wait that are checked here.
TEST_F(MusicControllerTest, FirstOpenClaimsTheEngineWithItsLoggerAndVolume) {
    Counter begins(kMediaPlayerBeginNotification);
    // Set before the window opens, to show that the engine and the volume popup start from the
    // shared volume.
    ZMFunctionTools::shareFunctionTools().setVolumeValue(30);
    list = makeList(2);
    controller->setPlayMusics(list);
    controller->setMusicIndex(1);
    controller->viewDidLoad();
    clock.advance(0.4);
    EXPECT_TRUE(engine->calls.empty()) << "the first play waits 0.5 s";
    clock.advance(0.1);

    // The option comes with the first track of a new controller; the tests that go on to another
    // track expect the path alone.
    EXPECT_EQ(engine->takeCalls(), (Strings{"setMedia /music/track1.mp3 --no-keychain", "play"}));
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().vlcAudioPlayer(), engine);
    EXPECT_NE(engine->logger, nullptr);
    EXPECT_TRUE(engine->passthrough);
    EXPECT_EQ(engine->volumeValue, 30);
    EXPECT_DOUBLE_EQ(controller->musicVolumeBar().sliderValue(), 30);
    EXPECT_EQ(controller->musicVolumeBar().volumeText(), "30%");
    EXPECT_EQ(begins.count, 1);
    EXPECT_EQ(begins.last["MediaPlayerFilenameKey"], "track1.mp3");
    // The flags are set by the request to play, before the engine has reported anything; the
    // title, button and turntable are checked after the report.
    EXPECT_TRUE((*list)[1]->isSelected && (*list)[1]->isPlaying);
    EXPECT_TRUE(controller->playerHasAddObserver());

    engine->announce(State::Playing);
    EXPECT_EQ(title(), "track1.mp3");
    // The button shows what a press would do, so a playing track has the stop image.
    EXPECT_EQ(controller->playControlBar().playLook().image, "music_stop");
    EXPECT_TRUE(controller->turntable().needShowAnimation());
}

// What plays after each trigger, by mode, list length and position.
TEST_F(MusicControllerTest, ModeTriggerAndPositionGiveTheNextTrack) {
    // Each trigger enters where a user or the engine would: the engine's end, the right and left
    // keys, or the delete button of a panel row.
    enum class Trigger { End, Next, Previous, DeleteCurrent };
    struct Case {
        int64_t mode;
        Trigger trigger;
        size_t count;
        int64_t start;
        // A draw is taken modulo the list length, and one that gives the current track is drawn
        // again. From track 2 of 4, 6 gives 2 and is dropped, then 4 gives 0. With a single track
        // 7 gives 0, which is accepted although it is current, as nothing else could be drawn.
        std::vector<uint32_t> draws;
        int64_t index;       // the current index afterwards
        std::string opened;  // the path handed to the engine
    };
    // Mode 0 goes around the list in both directions. Mode 1 repeats a track that ends, but the
    // keys still move on. Mode 2 draws. The other values, 3 and 7 here, stay on the same track for
    // each trigger tried.
    const Case cases[] = {
        {0, Trigger::End, 3, 0, {}, 1, "/music/track1.mp3"},
        {0, Trigger::End, 3, 2, {}, 0, "/music/track0.mp3"},
        {0, Trigger::Next, 3, 2, {}, 0, "/music/track0.mp3"},
        {0, Trigger::Previous, 3, 0, {}, 2, "/music/track2.mp3"},
        {1, Trigger::End, 3, 1, {}, 1, "/music/track1.mp3"},
        {1, Trigger::Next, 3, 1, {}, 2, "/music/track2.mp3"},
        {1, Trigger::Previous, 3, 0, {}, 2, "/music/track2.mp3"},
        {2, Trigger::End, 4, 1, {5, 9, 3}, 3, "/music/track3.mp3"},  // 5%4 = 1 is drawn again
        {2, Trigger::Previous, 4, 2, {6, 4}, 0, "/music/track0.mp3"},
        {2, Trigger::End, 1, 0, {7}, 0, "/music/track0.mp3"},
        {3, Trigger::End, 3, 1, {}, 1, "/music/track1.mp3"},
        {3, Trigger::Next, 3, 1, {}, 1, "/music/track1.mp3"},
        {7, Trigger::Previous, 3, 2, {}, 2, "/music/track2.mp3"},
        // Deleting the playing track: the one after it takes its place, or the new last one.
        {0, Trigger::DeleteCurrent, 3, 2, {}, 1, "/music/track1.mp3"},
        {0, Trigger::DeleteCurrent, 3, 0, {}, 0, "/music/track1.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " trigger " +
                     std::to_string(static_cast<int>(c.trigger)) + " start " +
                     std::to_string(c.start));
        // The test framework calls these only around the whole test, so each case asks for its own
        // new controller.
        TearDown();
        SetUp();
        setMode(c.mode);
        open(makeList(c.count), c.start);
        // Filled after opening, so that only the trigger can use the draws and the check that none
        // is left speaks for it alone.
        draws.assign(c.draws.begin(), c.draws.end());
        switch (c.trigger) {
            case Trigger::End:
                engine->end();
                break;
            case Trigger::Next:
                EXPECT_TRUE(controller->listenedKeyDownEvent(BRListenMouseModel::kKeyRight));
                break;
            case Trigger::Previous:
                EXPECT_TRUE(controller->listenedKeyDownEvent(BRListenMouseModel::kKeyLeft));
                break;
            case Trigger::DeleteCurrent:
                controller->musicListBar().rowDeletePressed((*list)[static_cast<size_t>(c.start)],
                                                            static_cast<size_t>(c.start));
                break;
        }
        EXPECT_EQ(controller->musicIndex(), c.index);
        EXPECT_TRUE(draws.empty()) << "every draw was used";
        const Strings calls = engine->takeCalls();
        // Stops the test here if there are too few calls: the size is unsigned, and subtracting 2
        // from less would wrap to a huge index.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], "setMedia " + c.opened);
        EXPECT_EQ(calls.back(), "play");
        // A playing track is paused before the next one is set; one that ended is not.
        EXPECT_EQ(calls.front() == "pause", c.trigger != Trigger::End);
        const BRMusicItem current = controller->currentItem();
        ASSERT_NE(current, nullptr);
        // Counts over the whole list, so a track that kept its flag when another one took over is
        // found as well.
        int selected = 0;
        for (const auto& item : *list) selected += item->isSelected ? 1 : 0;
        EXPECT_EQ(selected, 1);
        EXPECT_TRUE(current->isSelected && current->isPlaying);
    }
}

// An end counts as a failure after an announced error, with a length of 0, or for a stream while
// the network status is 0 or 1. Local files do not depend on the network. A failure posts the
// error notification instead of the ended one, never both.
TEST_F(MusicControllerTest, AnEndedTrackPostsEndedAndAFailedOneStaysWithItsTitle) {
    struct Case {
        std::string name;
        bool stream;
        int64_t network;  // the device manager's network status
        bool error;       // the engine announced an error first
        int64_t length;
        bool failed;
    };
    const Case cases[] = {
        {"stream with the internet", true, 3, false, 180'000, false},
        {"stream, network not yet known", true, 0, false, 180'000, true},
        {"stream without a network", true, 1, false, 180'000, true},
        {"local file without a network", false, 1, false, 180'000, false},
        {"local file, network unknown", false, 0, false, 180'000, false},
        {"missing local file", false, 3, true, 0, true},
        {"track without length", false, 3, false, 0, true},
        {"stream that failed", true, 3, true, 180'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        setMode(0);
        // The device manager is shared and keeps its status, so each case sets its own, and does
        // so before opening.
        ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(c.network);
        open(makeList(2, c.stream ? "http://127.0.0.1:9/music/track" : "/music/track"), 0);
        Counter ended(kBRMusicPlaybackEndedNotification);
        Counter failed(kBRMusicPlaybackErrorNotification);
        // Set after opening and in every case, because the engine still has the length of the case
        // before.
        engine->length = c.length;
        // The error comes before the end, so the controller has to remember it until the end
        // arrives.
        if (c.error) engine->announce(State::Error);
        engine->end();
        EXPECT_EQ(failed.count, c.failed ? 1 : 0);
        EXPECT_EQ(ended.count, c.failed ? 0 : 1);
        if (c.failed) {
            EXPECT_EQ(controller->musicIndex(), 0) << "a failure does not advance";
            EXPECT_EQ(title(), "track0.mp3(" + localized("music_play_fail") + ")");
            EXPECT_EQ(controller->playControlBar().playLook().image, "music_start");
            EXPECT_FALSE(controller->turntable().needShowAnimation());
            // Nothing at all reaches the engine: a failed track is neither tried again nor
            // skipped.
            EXPECT_EQ(engine->takeCalls(), Strings{});
        } else {
            EXPECT_EQ(controller->musicIndex(), 1);
        }
    }
}

// A new list opened while a song plays, half way through a record step and an arm swing: the
// engine reports the pause and then the new song playing. The turntable goes on turning and
// swinging, and the main loop is left free (no timers due at once without end).
TEST_F(MusicControllerTest, ANewListWhileASongPlaysKeepsTheTurntableInStep) {
    open(makeList(2), 0);
    clock.advance(2.75);
    BRMusicTurntable& turntable = controller->turntable();
    // Makes sure that the clock stopped within an arm swing; otherwise the test would pass without
    // trying the case it is for.
    ASSERT_TRUE(turntable.inSwingArm());
    int changes = 0;
    turntable.motionChanged = [&] {
        // A runaway chain is broken here, so that the test fails instead of hanging.
        if (++changes == 1000) turntable.stopCoverRotationWithRestoreDefaultState(false);
    };

    controller->setPlayMusics(makeList(2, "/music/other"));
    controller->setMusicIndex(0);
    controller->play();
    EXPECT_EQ(engine->takeCalls(), (Strings{"pause", "setMedia /music/other0.mp3", "play"}));
    engine->announce(State::Paused);
    engine->announce(State::Playing);
    // Runs the timers that are due now without moving time. Timers that keep setting each other
    // with no delay would show up here as a large number of changes.
    clock.advance(0);
    EXPECT_LT(changes, 10);
    EXPECT_TRUE(turntable.needShowAnimation());
    EXPECT_TRUE(turntable.animating());
    // Read after the pause and play reports, so the turn measured below starts from the restarted
    // motion.
    const double record = turntable.recordAngleAt(dispatch::clock().now());
    clock.advance(4.0);
    EXPECT_LT(changes, 40);
    // The record turns by half a circle in 4 seconds, with a falling angle. The margin of an
    // eighth of pi is half a second of turning, and the tiny addition covers rounding at its edge.
    EXPECT_NEAR(turntable.recordAngleAt(dispatch::clock().now()), record - M_PI, M_PI / 8 + 1e-9);
    EXPECT_NE(turntable.armAngleAt(dispatch::clock().now()), 0) << "the arm swings";
    // The callback refers to local variables of this test, while the turntable lives until
    // TearDown(), so it is removed before they go.
    turntable.motionChanged = nullptr;
}

TEST_F(MusicControllerTest, BufferingLinesSetTheLoadingFlagThatHoldsBackPlayKeys) {
    setMode(0);
    open(makeList(3), 1);
    ASSERT_NE(engine->logger, nullptr);
    // The loading flag is driven by the text of the engine's log lines. It may change only when
    // the main loop runs, so the test waits for it.
    engine->logger->handleLine(OVVLCAudioLogging::kDebug, "Buffering 37%");
    ASSERT_TRUE(testing_support::waitFor([&] { return controller->isLoading(); }));

    // Space, left and right pass on while loading; the volume keys still act.
    for (uint16_t key : {BRListenMouseModel::kKeySpace, BRListenMouseModel::kKeyLeft,
                         BRListenMouseModel::kKeyRight}) {
        // False means that the key was not used and passes on to others.
        EXPECT_FALSE(controller->listenedKeyDownEvent(key)) << key;
    }
    EXPECT_TRUE(controller->listenedKeyDownEvent(BRListenMouseModel::kKeyUp));
    EXPECT_EQ(controller->musicIndex(), 1);

    engine->logger->handleLine(OVVLCAudioLogging::kDebug, "Stream buffering done (120 ms in 4 ms)");
    ASSERT_TRUE(testing_support::waitFor([&] { return !controller->isLoading(); }));
    // The same key that was refused during loading now moves from track 1 to 2, so the flag was
    // the only thing holding it back.
    EXPECT_TRUE(controller->listenedKeyDownEvent(BRListenMouseModel::kKeyRight));
    EXPECT_EQ(controller->musicIndex(), 2);
}

TEST_F(MusicControllerTest, KeysActOnlyInTheKeyWindow) {
    open(makeList(3), 0);
    keyWindow = false;
    for (uint16_t key : {BRListenMouseModel::kKeySpace, BRListenMouseModel::kKeyRight,
                         BRListenMouseModel::kKeyUp}) {
        EXPECT_FALSE(controller->listenedKeyDownEvent(key));
    }
    EXPECT_TRUE(engine->takeCalls().empty());
    keyWindow = true;
    // Return is not one of the player's keys, so it passes on even in the key window.
    EXPECT_FALSE(controller->listenedKeyDownEvent(BRListenMouseModel::kKeyReturn));
    EXPECT_TRUE(controller->listenedKeyDownEvent(BRListenMouseModel::kKeySpace));
    EXPECT_EQ(engine->takeCalls(), Strings{"pause"});
    // A pause clears the playing flag only; the track stays selected as the current one.
    EXPECT_FALSE((*list)[0]->isPlaying);
    EXPECT_TRUE((*list)[0]->isSelected);
}

// A key moves the volume by 5 and the result is kept within 0 and 100: 97 up would be 102 and
// becomes 100. Values are not snapped to multiples of 5, so 29 down gives 24.
TEST_F(MusicControllerTest, VolumeKeysAndThePopupSetTheSharedVolume) {
    open(makeList(1), 0);
    struct Case {
        int from;
        uint16_t key;
        int to;
    };
    const Case cases[] = {
        {30, BRListenMouseModel::kKeyDown, 25}, {100, BRListenMouseModel::kKeyUp, 100},
        {0, BRListenMouseModel::kKeyDown, 0},   {29, BRListenMouseModel::kKeyDown, 24},
        {97, BRListenMouseModel::kKeyUp, 100},  {5, BRListenMouseModel::kKeyDown, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " key " + std::to_string(c.key));
        // Only the engine's volume is set, which shows that the step starts there. In the third
        // case the shared volume is still 100 from the case before, and stepping from that would
        // give 95 instead of 0.
        engine->volumeValue = c.from;
        EXPECT_TRUE(controller->listenedKeyDownEvent(c.key));
        EXPECT_EQ(engine->volumeValue, c.to);
        EXPECT_EQ(ZMFunctionTools::shareFunctionTools().volumeValue(), c.to);
        EXPECT_EQ(controller->musicVolumeBar().volumeText(), std::to_string(c.to) + "%");
        EXPECT_EQ(controller->playControlBar().volumeImage(),
                  c.to > 0 ? "music_volume" : "music_zero_volume");
    }

    // The popup's slider: the engine and the shared volume follow, the label shows whole percent.
    controller->musicVolumeBar().sliderValueChanged(37.9);
    // The fraction is cut off, not rounded, so 37.9 gives 37.
    EXPECT_EQ(engine->volumeValue, 37);
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().volumeValue(), 37);
    EXPECT_EQ(controller->musicVolumeBar().volumeText(), "37%");
    controller->musicVolumeBar().sliderValueChanged(0);
    EXPECT_EQ(controller->playControlBar().volumeImage(), "music_zero_volume");
}

TEST_F(MusicControllerTest, ClicksOutsideThePanelAndPopupCloseThem) {
    open(makeList(2), 0);
    // Each frame is x, y, width and height. The point (530, 530) lies in the list panel, which
    // covers 492 to 792 by 56 to 584, and in the control bar, 219 to 619 by 520 to 580. The popup
    // ends at y 520, so it stays open only because a click in the control bar does not close it.
    // The point (100, 100) is outside all three.
    BRMusicController::ClickFrames frames;
    frames.musicListBar = {492, 56, 300, 528};
    frames.playControlBar = {219, 520, 400, 60};
    frames.musicVolumeBar = {500, 316, 68, 204};
    controller->musicListBar().showWithAnimation(false);
    controller->musicVolumeBar().showVolumeBar();
    clock.advance(0.3);

    controller->oneClicked(530, 530, frames);  // in the control bar, 10 below the popup
    EXPECT_FALSE(controller->musicListBar().isHidden());
    EXPECT_FALSE(controller->musicVolumeBar().isHidden());
    controller->oneClicked(100, 100, frames);
    EXPECT_TRUE(controller->musicListBar().isHidden());
    EXPECT_TRUE(controller->musicVolumeBar().isHidden());
}

// Deleting rows keeps the same track current (or plays the one that takes its place) and the
// panel's count; a second delete before the panel reloaded is ignored.
TEST_F(MusicControllerTest, DeletingRowsMovesTheIndexAndGuardsAgainstQuickRepeats) {
    struct Case {
        size_t count;
        int64_t current;
        size_t deleted;
        int64_t index;
        bool plays;  // a new track was handed to the engine
    };
    const Case cases[] = {
        {3, 1, 0, 0, false},  // before the current one: same track, one lower
        {3, 1, 2, 1, false},  // after it: nothing moves
        {3, 2, 2, 1, true},   // the current last one: the new last one plays
        {3, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " delete " + std::to_string(c.deleted));
        TearDown();
        SetUp();
        open(makeList(c.count), c.current);
        // Kept as a pointer to the item, so the check below is about the same track and not just
        // the same position.
        const BRMusicItem keep = (*list)[static_cast<size_t>(c.current)];
        controller->musicListBar().rowDeletePressed((*list)[c.deleted], c.deleted);
        EXPECT_EQ(list->size(), c.count - 1);
        EXPECT_EQ(controller->musicIndex(), c.index);
        if (!c.plays) {
            EXPECT_EQ(controller->currentItem(), keep);
        }
        // Deleting a row other than the current one must not touch the engine at all, or the song
        // would be interrupted.
        EXPECT_EQ(!engine->takeCalls().empty(), c.plays);
        EXPECT_EQ(controller->musicListBar().countText(),
                  ZMFunctionTools::formatWithObjects(localized("total_music_number"),
                                                     {std::to_string(c.count - 1)}));

        // A quick second delete is ignored until the panel's reload completed.
        controller->musicListBar().rowDeletePressed((*list)[0], 0);
        EXPECT_EQ(list->size(), c.count - 1);
        // Once the panel's reload time has passed, the same press works again and the list gets
        // one shorter.
        clock.advance(ZMMusicListBarModel::kReloadCompletionSeconds);
        controller->musicListBar().rowDeletePressed((*list)[0], 0);
        EXPECT_EQ(list->size(), c.count - 2);
    }
}

TEST_F(MusicControllerTest, DeletingTheOnlyTrackOrClearingLetsGoOfTheEngine) {
    for (bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clear" : "delete the only track");
        TearDown();
        SetUp();
        open(makeList(clear ? 3 : 1), 0);
        Counter ends(kMediaPlayerEndNotification);
        // The content does not matter; the cover only has to be there, so that its removal can be
        // seen.
        controller->turntable().setCoverImage(std::make_shared<const std::vector<uint8_t>>(3, 1));
        controller->musicListBar().showWithAnimation(false);
        if (clear) {
            controller->musicListBar().cleanListAction();
        } else {
            controller->musicListBar().rowDeletePressed((*list)[0], 0);
        }
        EXPECT_TRUE(list->empty());
        EXPECT_EQ(controller->musicIndex(), 0);
        // The controller gives up the player and its observers at once, while the stop itself is
        // still to come. Until then the engine has only been paused.
        EXPECT_EQ(controller->player(), nullptr);
        EXPECT_FALSE(controller->playerHasAddObserver());
        EXPECT_TRUE(engine->observers.empty());
        EXPECT_EQ(engine->takeCalls(), Strings{"pause"});
        EXPECT_EQ(ends.count, 1);
        // An empty list leaves a single space as the title, not an empty string.
        EXPECT_EQ(title(), " ");
        EXPECT_EQ(controller->turntable().coverImage(), nullptr);
        EXPECT_FALSE(controller->turntable().needShowAnimation());
        EXPECT_EQ(controller->turntable().rotateValue(), 0);
        EXPECT_EQ(controller->playControlBar().currentTimeText(), "00:00");
        EXPECT_EQ(controller->playControlBar().totalTimeText(), "00:00");
        EXPECT_TRUE(controller->musicListBar().emptyTipVisible());

        // The engine stops behind its own queued work, on the main thread.
        engine->runQueued();
        // The queued work passes the stop on to the main thread, so it is not yet there when
        // runQueued() returns.
        ASSERT_TRUE(testing_support::waitFor([&] { return !engine->calls.empty(); }));
        EXPECT_EQ(engine->takeCalls(), Strings{"stop"});
        // Next, previous and play do nothing on the empty list.
        controller->playNextControlByUser(true);
        controller->playPreviousControlByUser(true);
        controller->play();
        EXPECT_TRUE(engine->takeCalls().empty());
    }
}

// The old window's stop is still waiting when a new window takes the same engine. When it finally
// runs, it must notice the new owner and leave the engine alone.
TEST_F(MusicControllerTest, AStopQueuedAtCloseSparesTheNextWindowsTrack) {
    open(makeList(2), 0);
    Counter ends(kMediaPlayerEndNotification);
    controller->windowWillClose();
    EXPECT_EQ(ends.count, 1);
    EXPECT_EQ(controller->player(), nullptr);
    // The old controller is gone before its queued stop runs, so that work must not depend on it.
    controller.reset();

    // A new window claims the engine before the old one's stop comes round.
    auto next = std::make_unique<BRMusicController>();
    next->setPlayMusics(makeList(1, "/other/track"));
    next->setMusicIndex(0);
    next->viewDidLoad();
    clock.advance(BRMusicController::kFirstPlayDelay);
    EXPECT_NE(engine->logger, nullptr);
    // Drops the calls of the new window's own start, so that a late stop would be the only thing
    // left to find.
    engine->takeCalls();
    engine->runQueued();
    // There is no condition to wait for when nothing should happen, so the main loop simply gets
    // some time in which a stop could arrive.
    testing_support::spinFor(0.05);
    EXPECT_EQ(engine->takeCalls(), Strings{});
    EXPECT_TRUE(engine->playing);
}

TEST_F(MusicControllerTest, APanelRowPlaysItsTrackOrTogglesTheCurrentOne) {
    open(makeList(3), 0);
    controller->musicListBar().rowControlPressed((*list)[0]);
    EXPECT_EQ(engine->takeCalls(), Strings{"pause"});
    EXPECT_FALSE((*list)[0]->isPlaying);
    controller->musicListBar().rowControlPressed((*list)[0]);
    // Resuming sends play alone; setting the media again would start the track from the beginning.
    EXPECT_EQ(engine->takeCalls(), Strings{"play"});
    controller->musicListBar().rowControlPressed((*list)[2]);
    EXPECT_EQ(controller->musicIndex(), 2);
    EXPECT_EQ(engine->opened.back(), "/music/track2.mp3");
    // A row of a track no longer in the list does nothing.
    auto gone = std::make_shared<BRFileModel>();
    // Clears the calls from starting track 2, so the check below sees only what the unknown row
    // causes.
    engine->takeCalls();
    controller->musicListBar().rowControlPressed(gone);
    EXPECT_TRUE(engine->takeCalls().empty());
}

TEST_F(MusicControllerTest, TheModeButtonCyclesAndStoresTheMode) {
    // A value outside the three modes of the button, as older or foreign settings could hold.
    setMode(3);
    open(makeList(2), 0);
    EXPECT_FALSE(controller->playControlBar().playModeLook().has_value())
        << "an unknown stored mode leaves the button as it was made";
    const std::string images[] = {"music_list_mode", "music_single_mode", "music_random_mode"};
    // The first press leaves the unknown mode 3 for mode 0; after that the presses go through 1
    // and 2 and back to 0. Each press is stored at once.
    for (int64_t expected : {0, 1, 2, 0}) {
        controller->playControlBar().playModeAction();
        EXPECT_EQ(controller->playModel(), expected);
        EXPECT_EQ(BRMusicController::storedPlayModel(), expected);
        EXPECT_EQ(controller->playControlBar().playModeLook()->image, images[expected]);
    }
}

TEST_F(MusicControllerTest, TimeChangesDriveTheProgressAndSeekingPlaysAPausedTrack) {
    open(makeList(1), 0);
    engine->length = 180'000;
    engine->currentTime = 60'000;
    // Stops the test if the controller set no callback, since calling an empty one would throw.
    ASSERT_TRUE(engine->timeChanged);
    engine->timeChanged();
    // 60 of 180 seconds is 33.3 percent, shown as the whole number 33.
    EXPECT_EQ(controller->playControlBar().progressValue(), 33);
    EXPECT_EQ(controller->playControlBar().currentTimeText(), "01:00");
    EXPECT_EQ(controller->playControlBar().totalTimeText(), "03:00");

    engine->pause();
    engine->announce(State::Paused);
    // Removes the pause made by the test itself, so that only the calls from seeking remain.
    engine->takeCalls();
    controller->playControlBar().progressValueChanged(99.5);
    // The time is set before play, so the paused track goes on from the new place. The 179820 is
    // 99.9 percent of the length.
    EXPECT_EQ(engine->takeCalls(), (Strings{"setTime 179820", "play"}));
    EXPECT_TRUE((*list)[0]->isPlaying);
    EXPECT_TRUE(controller->turntable().needShowAnimation());
    controller->playControlBar().progressValueChanged(-3);
    // A value below 0 becomes the start of the track. As the track already plays, no second play
    // is sent.
    EXPECT_EQ(engine->takeCalls(), Strings{"setTime 0"});
}

// The two causes give different messages in the title, and the Playing report that open() makes
// the engine send does not replace them.
TEST_F(MusicControllerTest, AnEmptyListOrAnotherKindShowsWhyNothingPlays) {
    open(std::make_shared<BRMusicList>(), 0);
    EXPECT_EQ(title(), localized("play_failed_check_network"));
    EXPECT_TRUE(engine->calls.empty());

    // The second half needs a new controller, because the first one has already loaded its window
    // with the empty list.
    TearDown();
    SetUp();
    auto other = makeList(1);
    (*other)[0]->fileType = BRFileModel::Video;
    (*other)[0]->name = "clip.mkv";
    open(other, 0);
    EXPECT_EQ(title(), localized("file_not_support_view_current"));
    EXPECT_TRUE(engine->opened.empty());
}

}  // namespace
