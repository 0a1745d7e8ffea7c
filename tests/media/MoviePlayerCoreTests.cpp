// The video player's core on a fake engine: what each engine state does to the engine, the views
// and the play records; the 1000 ms rule of the position record; seeking and volume arithmetic;
// the endless list; the keys; the overlays' toasts; keep-awake while the window is open.
#include "media/BRMoviePlayerController.h"
#include "media/BRPlayRecordStore.h"
#include "platform/KeepWakeAssertion.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "shell/BRKeepWake.h"
#include "support/TestSupport.h"
#include "tests/media/MoviePlayerFakes.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using json = nlohmann::ordered_json;
using Popup = BRMoviePlayerViews::Popup;

// Hands out the ids 1, 2, 3 and so on, so an id is never 0 in a test and no two holds share one.
// The counters are atomic and may therefore be raised from a thread other than the test's.
class CountingPowerBackend : public PowerAssertionBackend {
  public:
    uint32_t create(const std::string&, const std::string&) override { return ++taken; }
    // Accepts an id without matching it to an earlier create, and reports success each time.
    bool release(uint32_t) override {
        ++released;
        return true;
    }
    std::atomic<uint32_t> taken{0};
    std::atomic<uint32_t> released{0};
};

// Creates no file on disk: the model only needs a path. That path also serves as the key of the
// video's play record.
BRFileModel localVideo(const std::string& name) {
    BRFileModel model;
    model.fileType = BRFileModel::Video;
    model.name = name;
    model.path = testing_support::sandboxRoot() + "/home/" + name;
    return model;
}

// The model of a streamed item: `path` holds the address the engine is given unchanged, while
// `diskPath` holds the place on the device.
BRFileModel deviceVideo(const std::string& name, const std::string& address) {
    BRFileModel model;
    model.fileType = BRFileModel::Video;
    model.name = name;
    model.diskPath = "/Videos/" + name;
    model.path = address;
    return model;
}

// Runs a real controller between a fake engine and fake views. Tests push states, times and log
// lines in through the engine and read the results from the views, the engine's call list and the
// shared stores. Those stores and the device, volume and keep-awake objects are process-wide, so
// SetUp puts the ones the tests depend on into a known state. Delays pass only when a test
// advances the manual clock.
class MoviePlayerCore : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = std::make_shared<FakeVideoEngine>();
        // The factory returns this same engine for each request, so the test's pointer sees what
        // the controller does even after a reopen. The lambda holds its own shared pointer, which
        // keeps the engine alive until TearDown clears the factory.
        BRMoviePlayerController::setVideoEngineFactory([e = engine] { return e; });
        BRMoviePlayerController::resetVideoEngineForTesting();
        // The tests use 3 for a network that is up, 1 for none and 0 for a status not yet known.
        ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(3);
        // Opening a video must carry this volume over to the engine and to the views, as 30 and
        // 0.3.
        ZMFunctionTools::shareFunctionTools().setVolumeValue(30);
        KeepWakeAssertion::shared().setBackend(power);
        beginObserver = NotificationCenter::defaultCenter().addObserver(
            kMediaPlayerBeginNotification,
            [this](const NotificationCenter::Object& info) { begins.push_back(info); });
        endObserver = NotificationCenter::defaultCenter().addObserver(
            kMediaPlayerEndNotification, [this](const NotificationCenter::Object&) { ++ends; });
    }
    // The observers capture this fixture, so they go first, and nothing posted while the
    // controller is destroyed can reach them. The controller goes before the engine and its
    // factory are reset.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(beginObserver);
        NotificationCenter::defaultCenter().removeObserver(endObserver);
        controller.reset();
        BRMoviePlayerController::resetVideoEngineForTesting();
        BRMoviePlayerController::setVideoEngineFactory(nullptr);
    }

    // The new controller is built before the assignment destroys an earlier one, so a test that
    // opens twice should reset the old one first if the two must not share the views and the
    // engine.
    void open(std::vector<BRFileModel> list, int64_t index = 0) {
        controller = openPlayer(views, std::move(list), index);
    }
    BRPlayRecordStore& records() { return BRPlayRecordStore::sharePlayRecordHandle(); }
    // An empty result means that no record is kept for the path.
    std::optional<json> recordOf(const std::string& path) {
        return records().acquirePlayRecordInfoWithFilePath(path);
    }

    // Declared first and so destroyed last: the manual clock stays in force while the controller
    // and the views are torn down.
    testing_support::ManualClockScope clock;
    std::shared_ptr<FakeVideoEngine> engine;
    std::shared_ptr<CountingPowerBackend> power = std::make_shared<CountingPowerBackend>();
    FakePlayerViews views;
    // Works on `views` by reference, so it must stay declared after them to be destroyed before
    // them.
    std::unique_ptr<BRMoviePlayerController> controller;
    std::vector<json> begins;
    int ends = 0;
    NotificationCenter::Token beginObserver = 0;
    NotificationCenter::Token endObserver = 0;
};

}  // namespace

TEST_F(MoviePlayerCore, OpeningALocalFileAttachesTheEngineAndAnnouncesTheMedia) {
    const BRFileModel clip = localVideo("Holiday 2024.mp4");
    open({clip});
    EXPECT_EQ(controller->player(), engine.get());
    EXPECT_TRUE(views.videoAttached);
    // A search backwards from position 0 can match only at the start, so this checks the prefix.
    // The next check needs the space in the name to be escaped as %20.
    EXPECT_EQ(engine->url.rfind("file:///", 0), 0u) << engine->url;
    EXPECT_NE(engine->url.find("Holiday%202024.mp4"), std::string::npos);
    // The whole list is compared, so an extra call, such as a seek without a saved record, would
    // fail here.
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"setMedia", "play"}));
    EXPECT_EQ(engine->currentVolume, 30) << "the shared volume";
    EXPECT_EQ(views.volumeFraction, 0.3);
    EXPECT_TRUE(controller->playerHasAddObserver());
    EXPECT_TRUE(controller->isLoading());
    EXPECT_EQ(views.loadingText, "Loading…");
    EXPECT_EQ(views.speedTitle, 1);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0]["MediaPlayerFilenameKey"], "Holiday 2024.mp4");
    EXPECT_TRUE(BRKeepWake::shareManager().keepWake());

    engine->emitState(kEnginePlaying);
    EXPECT_FALSE(controller->isLoading());
    EXPECT_EQ(views.title, "Holiday 2024.mp4");
    EXPECT_TRUE(views.playingImage);
    EXPECT_TRUE(views.centerHidden);

    // Buffering lines of the engine's log drive the loading view.
    engine->emitLog("Buffering 45%");
    EXPECT_EQ(views.loadingText, "Loading… 45%");
    engine->emitLog("Stream buffering done (120 ms in 30 ms)");
    EXPECT_FALSE(views.loadingShown);
}

// Each row opens a list of two items, feeds the engine states in order and checks the views at
// once, then checks the index after the one-second delay. A stop moves on to the next item unless
// an error came before it or a stream ends without a network that is known to be up. A pause
// counts as an end too, unless the player asked for it.
TEST_F(MoviePlayerCore, StateTable) {
    struct Case {
        const char* name;
        std::vector<int> states;
        int networkStatus;
        bool streamItem;
        bool errorView;
        bool advanced;  // moved to the next item (after 1 s)
        bool centerShown;
    };
    const std::vector<Case> cases = {
        {"pause asked by the player", {kEnginePlaying}, 3, false, false, false, true},
        {"pause made by the engine advances",
         {kEnginePlaying, kEnginePaused},
         3,
         false,
         false,
         true,
         true},
        {"end with the network up advances",
         {kEnginePlaying, kEngineStopped},
         3,
         false,
         false,
         true,
         false},
        {"error then stop shows the error view",
         {kEngineError, kEngineStopped},
         3,
         false,
         true,
         false,
         false},
        {"a stream ending without network fails",
         {kEnginePlaying, kEngineStopped},
         1,
         true,
         true,
         false,
         false},
        {"a local file ending without network still moves on",
         {kEnginePlaying, kEngineStopped},
         1,
         false,
         false,
         true,
         false},
        {"network status unknown: a stream fails", {kEngineStopped}, 0, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine is shared by all rows, so its call list is emptied along with the views;
        // otherwise the check of the last call could see an earlier row.
        views = FakePlayerViews();
        engine->calls.clear();
        ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(c.networkStatus);
        BRFileModel first =
            c.streamItem ? deviceVideo("A.mp4", "http://127.0.0.1:9/a.mp4") : localVideo("A.mp4");
        open({first, localVideo("B.mp4")});
        // The row is recognised by its name, so renaming it in the table without changing this
        // string would drop the pause request and its state from the test.
        const bool pauseAsked = std::string(c.name) == "pause asked by the player";
        for (int state : c.states) engine->emitState(state);
        if (pauseAsked) {
            // The request comes before the engine's paused state. In the opposite order the
            // controller would see a pause it had not asked for, which is the case of the second
            // row.
            controller->changePlayerStat();
            engine->emitState(kEnginePaused);
        }
        EXPECT_EQ(views.errorView, c.errorView);
        EXPECT_EQ(!views.centerHidden, c.centerShown);
        if (c.errorView) {
            EXPECT_FALSE(views.monitorInstalled) << "the keys stop at the error view";
            EXPECT_TRUE(views.holderHidden);
            // With the observer gone, states the engine sends later cannot start an advance behind
            // the error view.
            EXPECT_FALSE(engine->hasStateObserver());
            EXPECT_EQ(engine->calls.back(), "pause");
        }
        EXPECT_EQ(controller->isAdvancePending(), c.advanced);
        clock.advance(1.0);
        EXPECT_EQ(controller->movieIndex(), c.advanced ? 1 : 0);
        if (c.advanced) {
            EXPECT_NE(engine->url.find("B.mp4"), std::string::npos);
        }
        // Closing detaches the observers from the shared engine, and the reset makes sure the next
        // row's controller does not overlap with this one.
        controller->windowWillClose();
        controller.reset();
    }
}

TEST_F(MoviePlayerCore, TheReplayButtonPlaysAgainAndListensForTheKeys) {
    ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(1);
    open({deviceVideo("A.mp4", "http://127.0.0.1:9/a.mp4")});
    engine->emitState(kEngineStopped);
    ASSERT_TRUE(views.errorView);
    ASSERT_FALSE(views.monitorInstalled);
    const int endsBefore = ends;
    // Reaching the error view counts as the end of playback: the end notification is posted and
    // keep-awake is dropped although the window is still open.
    EXPECT_EQ(endsBefore, 1);
    EXPECT_FALSE(BRKeepWake::shareManager().keepWake());

    ZMDeviceManager::shareDeviceManager().setNetworkStatusForTesting(3);
    // Replaying opens the same address from the start of the sequence, which gives the second
    // setMedia, and undoes what the error view did to the holder and the key monitor.
    controller->play();  // the error view's button
    EXPECT_FALSE(views.errorView);
    EXPECT_TRUE(views.monitorInstalled);
    EXPECT_FALSE(views.holderHidden);
    EXPECT_EQ(engine->count("setMedia"), 2u);
    EXPECT_EQ(engine->url, "http://127.0.0.1:9/a.mp4");
}

TEST_F(MoviePlayerCore, TheListWrapsEndlesslyAndTheButtonsStopAtItsEnds) {
    open({localVideo("A.mp4"), localVideo("B.mp4"), localVideo("C.mp4")}, 2);
    // Saved after the opening, so it causes no resume here; it exists to prove that playing to the
    // end removes it.
    records().savePlayRecordToMemory(60'000, 0.5, controller->playMoives()[2].path);
    engine->emitState(kEngineStopped);
    EXPECT_FALSE(recordOf(controller->playMoives()[2].path)) << "played to its end";
    // The index wraps from 2 to 0 at once, while the opening of that item waits one second:
    // nothing is opened at 0.99 s, and it is at 1.01 s.
    EXPECT_EQ(controller->movieIndex(), 0);
    clock.advance(0.99);
    EXPECT_EQ(engine->count("setMedia"), 1u);
    clock.advance(0.02);
    EXPECT_EQ(engine->count("setMedia"), 2u);
    EXPECT_NE(engine->url.find("A.mp4"), std::string::npos);

    // The previous button on the first item plays it again; next on the last stays there. (Both
    // wait until the item has loaded.)
    engine->emitState(kEnginePlaying);
    controller->controlBarPrevious();
    EXPECT_EQ(controller->movieIndex(), 0);
    EXPECT_EQ(engine->count("setMedia"), 3u);
    // Setting the index opens nothing by itself. The item reopened by the previous button is still
    // loading, so the next button has no effect until the engine reports that it plays.
    controller->setMovieIndex(2);
    controller->controlBarNext();
    EXPECT_EQ(controller->movieIndex(), 2);
    EXPECT_EQ(engine->count("setMedia"), 3u) << "ignored while loading";
    engine->emitState(kEnginePlaying);
    controller->controlBarNext();
    EXPECT_EQ(controller->movieIndex(), 2);
    EXPECT_EQ(engine->count("setMedia"), 4u);

    // A list of one repeats forever.
    controller->setPlayMoives({localVideo("Only.mp4")});
    // The index was 2, which lies past the end of the new list of one.
    controller->setMovieIndex(0);
    for (int round = 0; round < 3; ++round) {
        engine->emitState(kEngineStopped);
        clock.advance(1.0);
        EXPECT_EQ(controller->movieIndex(), 0);
    }
}

// The record is kept while more than 1000 ms remain. Of 60,000 ms, 58,999 leaves 1,001 and is
// kept; 59,000 leaves exactly 1,000 and is dropped.
TEST_F(MoviePlayerCore, ThePositionRecordIsKeptUntilTheLastSecond) {
    const BRFileModel clip = localVideo("Talk.mp4");
    open({clip});
    struct Step {
        int64_t time;
        bool kept;
    };
    for (Step step :
         std::vector<Step>{{10'000, true}, {58'999, true}, {59'000, false}, {59'500, false}}) {
        // Rows that keep a record start with none, so the time report must have created it. Rows
        // that drop it start with one, so an absent record proves a removal and not merely that
        // nothing was saved.
        records().setPlayerRecordsDic(json::object());
        if (!step.kept) records().savePlayRecordToMemory(1, 0.1, clip.path);
        engine->emitTime(step.time, 60'000, static_cast<float>(step.time) / 60'000);
        auto record = recordOf(clip.path);
        EXPECT_EQ(record.has_value(), step.kept) << step.time;
        if (record) {
            EXPECT_EQ((*record)["recordTime"], step.time);
        }
    }
    EXPECT_FALSE(views.lastProgressEnded);
    // A media of no length keeps nothing.
    records().setPlayerRecordsDic(json::object());
    engine->emitTime(1000, 0, 0);
    EXPECT_FALSE(recordOf(clip.path));
}

// The record must exist before the opening, because that is when it is read. The toast appears at
// once with the time cut to whole seconds, 95,400 ms giving 01:35, but the seek waits until the
// engine says it is seekable.
TEST_F(MoviePlayerCore, ResumingShowsTheToastAndSeeksByPositionOnceSeekable) {
    const BRFileModel clip = localVideo("Film.mkv");
    records().savePlayRecordToMemory(95'400, 0.123456789, clip.path);
    open({clip});
    EXPECT_EQ(views.toastKind, BRMoviePlayerViews::kResumeToast);
    EXPECT_EQ(views.toastText, "Resuming from 01:35");
    EXPECT_TRUE(engine->positionsSet.empty());
    clock.advance(0.5);
    engine->seekable = true;
    // The controller asks every quarter of a second, so one more step is enough for it to notice
    // the change.
    clock.advance(0.25);
    ASSERT_EQ(engine->positionsSet.size(), 1u);
    EXPECT_FLOAT_EQ(engine->positionsSet[0], 0.12345679f);
    // The clock has now moved 0.5 + 0.25 + 2.2 = 2.95 s since the toast appeared; the next 0.1 s
    // takes it past 3 s.
    clock.advance(2.2);
    EXPECT_TRUE(views.toastShown);
    clock.advance(0.1);
    EXPECT_FALSE(views.toastShown) << "3 s after it was shown";

    // The toast's button starts over and forgets the record.
    controller->playFromHead();
    EXPECT_FALSE(recordOf(clip.path));
    EXPECT_EQ(engine->positionsSet.size(), 1u);

    // A record of 0 ms shows no toast but still moves to its position; a stream that never turns
    // seekable is given its position after 13 tries.
    views.toastShown = false;
    records().savePlayRecordToMemory(0, 0.5, clip.path);
    engine->seekable = false;
    controller->play();
    EXPECT_FALSE(views.toastShown);
    // The first try comes without a wait, so the thirteenth comes after twelve waits of 0.25 s, at
    // 3.0 s. The checks sit at 2.99 s and 3.01 s, on either side of it.
    clock.advance(12 * 0.25 - 0.01);
    EXPECT_EQ(engine->positionsSet.size(), 1u);
    clock.advance(0.02);
    ASSERT_EQ(engine->positionsSet.size(), 2u);
    EXPECT_EQ(engine->positionsSet[1], 0.5f);
}

// A step is 5,000 ms. Going back never goes below 1 ms: 5,001 gives 1 and 5,002 gives 2. Going
// forward, a target at or past the end becomes 3,000 ms before the end: 55,000 of 60,000 gives
// 57,000, while 54,999 still gives 59,999. From 58,000 a forward seek therefore moves back to
// 57,000.
TEST_F(MoviePlayerCore, SeekArithmetic) {
    open({localVideo("A.mp4")});
    engine->emitState(kEnginePlaying);
    struct Case {
        bool forward;
        int64_t current, length, expected;
    };
    for (Case c : std::vector<Case>{{false, 3'000, 60'000, 1},
                                    {false, 5'001, 60'000, 1},
                                    {false, 5'002, 60'000, 2},
                                    {false, 30'000, 60'000, 25'000},
                                    {true, 30'000, 60'000, 35'000},
                                    {true, 58'000, 60'000, 57'000},
                                    {true, 55'000, 60'000, 57'000},
                                    {true, 54'999, 60'000, 59'999}}) {
        engine->currentTime = c.current;
        engine->mediaLength = c.length;
        // The engine must be playing for the seek to pause it first and start it again afterwards.
        engine->playing = true;
        engine->calls.clear();
        c.forward ? controller->seekForward() : controller->seekBack();
        EXPECT_EQ(engine->timesSet.back(), c.expected) << c.current;
        EXPECT_EQ(engine->calls, (std::vector<std::string>{"pause", "setTime", "play"}));
        // Without this mark the engine's paused state would be taken for a pause of its own, and
        // the player would move on to the next item.
        EXPECT_TRUE(controller->isPauseByUser()) << "the pause is the player's own";
        EXPECT_TRUE(views.playingImage);
    }
    // A slider seek to a fraction.
    engine->mediaLength = 80'000;
    controller->controlBarProgressChanged(0.25);
    EXPECT_EQ(engine->timesSet.back(), 20'000);
}

// Volume keys write the same value to the engine and to the shared setting, held within 0 to 100.
// The results are not plain steps of 5: 60 goes down to 54 and 24 goes up to 28. That fits a step
// of 0.05 on the volume as a fraction, cut to a whole percent.
TEST_F(MoviePlayerCore, KeysAndVolumeArithmetic) {
    open({localVideo("A.mp4")});
    struct Volume {
        uint16_t key;
        int before, after;
        bool audible;
    };
    for (Volume v : std::vector<Volume>{{BRMoviePlayerController::kKeyUp, 98, 100, true},
                                        {BRMoviePlayerController::kKeyDown, 3, 0, false},
                                        {BRMoviePlayerController::kKeyDown, 60, 54, true},
                                        {BRMoviePlayerController::kKeyUp, 24, 28, true},
                                        {BRMoviePlayerController::kKeyUp, 100, 100, true}}) {
        engine->currentVolume = v.before;
        EXPECT_TRUE(controller->listenedKeyDownEvent(v.key));
        EXPECT_EQ(engine->currentVolume, v.after) << v.before;
        EXPECT_EQ(ZMFunctionTools::shareFunctionTools().volumeValue(), v.after);
        EXPECT_EQ(views.audible, v.audible);
    }

    struct Key {
        uint16_t code;
        bool loading;
        bool keyWindow;
        // False means the event is left for others to handle, as it is for unknown keys, while
        // loading, or when the window is not the key window.
        bool consumed;
        const char* engineCall;  // "" for none
    };
    // Far enough from both ends that a seek either way is an ordinary step of 5,000 ms.
    engine->mediaLength = 60'000;
    engine->currentTime = 20'000;
    for (Key k : std::vector<Key>{{49, false, true, true, "play"},
                                  {49, true, true, false, ""},
                                  {123, false, true, true, "setTime"},
                                  {124, true, true, false, ""},
                                  {124, false, true, true, "setTime"},
                                  {36, false, true, false, ""},
                                  {53, false, true, false, ""},
                                  {49, false, false, false, ""}}) {
        SCOPED_TRACE(testing::Message() << "key " << k.code << " loading " << k.loading);
        k.loading ? controller->showLoadingViewWithProgress("") : controller->hiddenLoadingView();
        views.keyWindow = k.keyWindow;
        // Key 49 toggles playback, so a halted engine makes it call play. A row that is not
        // consumed must leave the engine's call list empty.
        engine->playing = false;
        engine->calls.clear();
        EXPECT_EQ(controller->listenedKeyDownEvent(k.code), k.consumed);
        if (*k.engineCall) {
            EXPECT_EQ(engine->count(k.engineCall), 1u);
        } else {
            EXPECT_TRUE(engine->calls.empty());
        }
    }
}

TEST_F(MoviePlayerCore, VolumeKeysWithoutAnEngineAreConsumedAndDoNothing) {
    // Built directly and never told to play, so no engine is attached. The keys are still
    // consumed, and the shared volume keeps the 30 from SetUp.
    controller = std::make_unique<BRMoviePlayerController>(views);
    EXPECT_TRUE(controller->listenedKeyDownEvent(BRMoviePlayerController::kKeyUp));
    EXPECT_TRUE(controller->listenedKeyDownEvent(BRMoviePlayerController::kKeyDown));
    EXPECT_EQ(ZMFunctionTools::shareFunctionTools().volumeValue(), 30);
}

TEST_F(MoviePlayerCore, SpeedsAndTheVolumePopup) {
    open({localVideo("A.mp4")});
    // Each entry plays at the speed it names ("1.5x" too).
    const std::vector<float> rates = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 1.0f};
    for (int index = 0; index < 6; ++index) {
        controller->speedChanged(index);
        EXPECT_EQ(engine->currentRate, rates[index]) << index;
    }
    // The loop ended at normal speed, so a faster one is chosen again to show that reopening the
    // video does not reset it.
    controller->speedChanged(3);
    controller->play();
    EXPECT_EQ(views.speedTitle, 3);
    EXPECT_EQ(engine->currentRate, 1.5f) << "the next open keeps the speed";

    // Values are limited to 0 to 100 and cut, not rounded, to a whole number: 33.9 gives 33.
    for (auto [value, volume] :
         std::vector<std::pair<double, int>>{{150, 100}, {-4, 0}, {33.9, 33}}) {
        controller->volumeProgressChanged(value);
        EXPECT_EQ(engine->currentVolume, volume);
        EXPECT_EQ(ZMFunctionTools::shareFunctionTools().volumeValue(), volume);
        EXPECT_EQ(views.audible, volume > 0);
    }
}

// At most one popup is shown at a time: clicking another button swaps them, and clicking the same
// button again closes its popup.
TEST_F(MoviePlayerCore, PopupsToggleAndHideEachOther) {
    open({localVideo("A.mp4")});
    controller->controlBarClickVolume();
    EXPECT_EQ(views.shown, (std::set<Popup>{Popup::Volume}));
    controller->controlBarClickSpeed();
    EXPECT_EQ(views.shown, (std::set<Popup>{Popup::Speed}));
    controller->controlBarClickSpeed();
    EXPECT_TRUE(views.shown.empty());
    controller->controlBarClickResolution();
    EXPECT_EQ(views.shown, (std::set<Popup>{Popup::Resolution}));
    EXPECT_EQ(views.resolutionRows, (std::vector<int64_t>{0})) << "a local file offers its own";
    controller->controlBarClickVolume();
    controller->overlayHideBars();
    EXPECT_TRUE(views.shown.empty());
    // Opened again so that the empty set after play shows that play closed it.
    controller->controlBarClickVolume();
    controller->play();
    EXPECT_TRUE(views.shown.empty()) << "every play hides the popups";
}

TEST_F(MoviePlayerCore, ToastsReplaceEachOtherAndAutohideAfterThreeSeconds) {
    open({localVideo("A.mp4")});
    controller->showBottomToastViewWithType(BRMoviePlayerViews::kPlainToast, "One", true);
    clock.advance(2.0);
    // The first toast's hiding was due at 3 s. At 7 s the second is still there, so replacing a
    // toast must also cancel the timer of the one before.
    controller->showBottomToastViewWithType(BRMoviePlayerViews::kPlainToast, "Two", false);
    clock.advance(5.0);
    EXPECT_TRUE(views.toastShown) << "without autohide it stays";
    EXPECT_EQ(views.toastText, "Two");
    controller->showBottomToastViewWithType(BRMoviePlayerViews::kResumeToast, "Three", true);
    EXPECT_EQ(views.toastKind, BRMoviePlayerViews::kResumeToast);
    clock.advance(3.0);
    EXPECT_FALSE(views.toastShown);
}

TEST_F(MoviePlayerCore, ClosingDetachesTheEngineWritesRecordsAndReleasesKeepAwake) {
    const BRFileModel clip = localVideo("A.mp4");
    open({clip});
    // Flushing comes before the assertion is read, so that the requests made so far have taken
    // effect.
    KeepWakeAssertion::shared().flush();
    EXPECT_TRUE(KeepWakeAssertion::shared().holds(KeepWakeReason::VideoWindow));
    EXPECT_TRUE(KeepWakeAssertion::shared().isAsserted());
    // A second reason to stay awake, independent of the window's, shows that the assertion lasts
    // until the last reason is given up.
    ZMFunctionTools::computerKeepWake(KeepWakeReason::Transfers);
    engine->emitState(kEnginePlaying);
    // Well before the last second, so this leaves a record for the closing to write out.
    engine->emitTime(10'000, 60'000, 0.16f);

    controller->windowWillClose();
    EXPECT_EQ(engine->stops, 1);
    EXPECT_FALSE(engine->hasStateObserver());
    EXPECT_FALSE(engine->timeObserver);
    EXPECT_FALSE(engine->logger);
    EXPECT_FALSE(views.videoAttached);
    EXPECT_FALSE(views.monitorInstalled);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(BRKeepWake::shareManager().keepWake());
    // The records reached the preferences.
    BRPlayRecordStore reread(UserDefaults::standardUserDefaults());
    EXPECT_TRUE(reread.acquirePlayRecordInfoWithFilePath(clip.path));

    controller.reset();
    KeepWakeAssertion::shared().flush();
    EXPECT_FALSE(KeepWakeAssertion::shared().holds(KeepWakeReason::VideoWindow));
    EXPECT_TRUE(KeepWakeAssertion::shared().isAsserted()) << "the transfers still hold it";
    // Also leaves the shared assertion without holders for the tests that follow.
    ZMFunctionTools::destoryComputerKeepWakeAssertionID(KeepWakeReason::Transfers);
    KeepWakeAssertion::shared().flush();
    EXPECT_FALSE(KeepWakeAssertion::shared().isAsserted());
}

TEST_F(MoviePlayerCore, AnItemThatIsNoVideoIsNotOpened) {
    BRFileModel song = localVideo("Song.mp3");
    song.fileType = BRFileModel::Music;
    int errors = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        BRMoviePlayerController::kPlaybackErrorNotification,
        [&](const NotificationCenter::Object&) { ++errors; });
    open({song});
    // Removed straight after the opening, because the callback refers to a local counter and only
    // errors of that opening are to be counted.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_EQ(controller->player(), nullptr);

    // An empty list or an index past it plays nothing.
    controller->setPlayMoives({});
    controller->play();
    controller->setPlayMoives({localVideo("A.mp4")});
    // The list has one item, so index 3 is out of range; play must return without touching the
    // engine, as it does for the empty list.
    controller->setMovieIndex(3);
    controller->play();
    EXPECT_TRUE(engine->calls.empty());
}
