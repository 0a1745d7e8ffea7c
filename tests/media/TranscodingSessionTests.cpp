// The video player's transcoding session against the simulated device: what the device offers
// becomes the resolution popup's rows, a start that fails plays the direct address, a switch stops
// the old session before starting the new one, the heartbeat beats every 4 s on the program clock,
// progress toasts come every 1.5 s, and a window that closes while a start is pending leaves no
// session behind.
#include "media/BRMoviePlayerController.h"
#include "media/BRPlayRecordStore.h"
#include "platform/KeepWakeAssertion.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimTranscoder.h"
#include "sim/Simulator.h"
#include "support/SimulatedDeviceChoice.h"
#include "support/TestSupport.h"
#include "tests/media/MoviePlayerFakes.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;
using testing_support::waitFor;

// Members are destroyed in reverse order, so the controller goes before the views, engine and
// device it works with, and the transcoder goes before the simulator it was built on. Keep this
// order when adding members.
class TranscodingSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body but still runs TearDown, which is why TearDown
        // checks whether there is a controller.
        ASSERT_TRUE(sim.start());
        transcoder = std::make_unique<sim::SimTranscoder>(sim.device());
        ASSERT_TRUE(transcoder->ready());
        testing_support::chooseSimulatedDevice(sim.device().port());
        // The device requests carry this token as their "kid" item, which the popup test looks
        // for.
        ZMDeviceManager::shareDeviceManager().setDeviceToken("kid-7");
        KeepWakeAssertion::shared().setBackend(std::make_shared<NoPowerAssertions>());
        engine = std::make_shared<FakeVideoEngine>();
        // The factory hands out the same fake each time, so a test can inspect the very engine the
        // player is using. The reset after it drops an engine kept from an earlier test.
        BRMoviePlayerController::setVideoEngineFactory([e = engine] { return e; });
        BRMoviePlayerController::resetVideoEngineForTesting();
    }
    void TearDown() override {
        // Closing the window ends a running session and its timers while the simulated device is
        // still there to answer.
        if (controller) controller->windowWillClose();
        controller.reset();
        BRMoviePlayerController::resetVideoEngineForTesting();
        // The factory holds a share of the fake engine, so clearing it lets the fake go with the
        // fixture.
        BRMoviePlayerController::setVideoEngineFactory(nullptr);
    }

    // The disk path is what play records are kept under, and the download address is what plays
    // without transcoding. A resolution of 0 plays that address directly, while the others used
    // here ask the device for a session first.
    BRFileModel deviceVideo(const std::string& name, int64_t resolution) {
        BRFileModel model;
        model.fileType = BRFileModel::Video;
        model.name = name;
        model.diskPath = "/Videos/" + name;
        model.path = sim.deviceBaseUrl() + "/gateway/api/v1/file/download?path=/Videos/" + name;
        model.resolutionType = resolution;
        return model;
    }
    void open(std::vector<BRFileModel> list, int64_t index = 0) {
        controller = openPlayer(views, std::move(list), index);
    }
    size_t count(const std::string& operation) {
        return sim.device().requestCount(sim::SimTranscoder::path(operation));
    }
    // The operations the device saw, in order.
    std::vector<std::string> trail() {
        std::vector<std::string> seen;
        for (const auto& request : sim.device().requests()) {
            const std::string base = sim::SimTranscoder::kBase;
            // rfind with position 0 tests for a prefix. The base is cut off, so entries read like
            // "m3u8Stop", and requests outside the transcoder are left out.
            if (request.path.rfind(base, 0) == 0) seen.push_back(request.path.substr(base.size()));
        }
        return seen;
    }
    // Waits until the engine has been given an address containing the fragment. The address stays
    // set afterwards, so clear it before waiting for a second item with the same fragment.
    bool playing(const std::string& fragment) {
        return waitFor([&] { return engine->url.find(fragment) != std::string::npos; });
    }

    // Heartbeat and progress timers run on this clock, so they fire when a test advances it and
    // not as real time passes.
    testing_support::ManualClockScope clock;
    sim::Simulator sim;
    std::unique_ptr<sim::SimTranscoder> transcoder;
    std::shared_ptr<FakeVideoEngine> engine;
    FakePlayerViews views;
    std::unique_ptr<BRMoviePlayerController> controller;
};

}  // namespace

TEST(TranscodingOffer, SupportsBecomeTheOfferedTypes) {
    struct Case {
        json data;
        std::optional<std::vector<int64_t>> list;
    };
    // A null stands for an entry that has no "profile" member at all, which is different from one
    // whose profile is null.
    auto supports = [](std::vector<json> profiles) {
        json list = json::array();
        for (const json& p : profiles)
            list.push_back(p.is_null() ? json::object() : json{{"profile", p}});
        return json{{"supports", list}};
    };
    // Profile 0 is offered as type 1, other whole numbers keep their value, and 0 for the original
    // is appended last. So {1, 2, 3, 0} gives {1, 2, 3, 1, 0}, with the repeated 1 kept. Text and
    // fractional profiles are skipped. An object without a usable list still offers the original,
    // while a reply that is no object gives no list at all.
    const std::vector<Case> cases = {
        {supports({0, 2}), std::vector<int64_t>{1, 2, 0}},
        {supports({1, 2, 3}), std::vector<int64_t>{1, 2, 3, 0}},
        {supports({1, 2, 3, 0}), std::vector<int64_t>{1, 2, 3, 1, 0}},
        {supports({}), std::vector<int64_t>{0}},
        {supports({nullptr, "2", 2.5}), std::vector<int64_t>{0}},
        {json::object(), std::vector<int64_t>{0}},
        {json{{"supports", "all"}}, std::vector<int64_t>{0}},
        {json::array(), std::nullopt},
        {json("text"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BRMoviePlayerController::resolutionListFromSupports(c.data), c.list)
            << c.data.dump();
    }
}

TEST_F(TranscodingSession, TheResolutionButtonAsksTheDeviceOnceAndRebuildsForEachItem) {
    transcoder->setSupports(json::array({{{"profile", 0}}, {{"profile", 2}}}));
    open({deviceVideo("A.mp4", 0), deviceVideo("B.mp4", 0)});
    ASSERT_TRUE(playing("A.mp4"));
    EXPECT_EQ(views.resolutionTitle, "Original");
    controller->controlBarClickResolution();
    EXPECT_TRUE(views.loadingShown);
    ASSERT_TRUE(waitFor([&] { return views.resolutionRebuilds == 1; }));
    EXPECT_FALSE(views.loadingShown);
    // Profile 0 became type 1, profile 2 stayed 2, and the original was added at the end.
    EXPECT_EQ(views.resolutionRows, (std::vector<int64_t>{1, 2, 0}));
    EXPECT_EQ(views.resolutionCurrent, 0) << "the item plays at its original resolution";
    EXPECT_TRUE(views.isPopupShown(BRMoviePlayerViews::Popup::Resolution));
    const auto asked = sim.device().lastRequest(sim::SimTranscoder::path("m3u8Video"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->queryItem("kid"), "kid-7");
    EXPECT_EQ(asked->queryItem("path"), "/Videos/A.mp4");

    // Asked once per item; the next item gets rows of its own.
    controller->controlBarClickResolution();
    controller->controlBarClickResolution();
    // The rows are kept with the item after the first answer, so two more clicks send nothing.
    EXPECT_EQ(count("m3u8Video"), 1u);
    // An empty offer makes the second item's rows differ from the first's, so a popup showing the
    // wrong item's rows would be noticed.
    transcoder->setSupports(json::array());
    controller->setMovieIndex(1);
    controller->play();
    controller->controlBarClickResolution();
    ASSERT_TRUE(waitFor([&] { return views.resolutionRows == std::vector<int64_t>{0}; }));
    // Back on the first item, the popup shows its rows again, not the last item's.
    controller->setMovieIndex(0);
    controller->play();
    controller->controlBarClickResolution();
    // Checked without waiting, because the first item's rows are already known and no request is
    // needed.
    EXPECT_EQ(views.resolutionRows, (std::vector<int64_t>{1, 2, 0}));

    // A failed query offers only the original and asks again next time.
    transcoder->setReply("m3u8Video", sim::resultReply(sim::KeyConvention::Code, 500, "no"));
    controller->setPlayMoives({deviceVideo("C.mp4", 0)});
    controller->setMovieIndex(0);
    controller->play();
    views.shown.clear();
    controller->controlBarClickResolution();
    // Three queries in total: one each for A, B and C.
    ASSERT_TRUE(waitFor([&] { return count("m3u8Video") == 3; }));
    // The device counts a request before the player has handled its reply, so the end of loading
    // is awaited separately.
    ASSERT_TRUE(waitFor([&] { return !views.loadingShown; }));
    EXPECT_EQ(views.resolutionRows, (std::vector<int64_t>{0}));
    // Leaving the item's list unset is what makes the next click ask again. Storing the fallback
    // {0} would hide the other resolutions for good.
    EXPECT_FALSE(controller->playMoives()[0].resolutionArray);
}

TEST_F(TranscodingSession, StartOutcomes) {
    struct Case {
        const char* name;
        std::function<void()> script;
        const char* toast;
    };
    const std::vector<Case> cases = {
        {"busy", [&] { transcoder->setBusy(true); },
         "The device is busy transcoding. Please try again later."},
        {"error",
         [&] {
             transcoder->setReply("m3u8Start",
                                  sim::resultReply(sim::KeyConvention::Code, 60001, "x"));
         },
         "The resolution could not be changed."},
        {"no session id", [&] { transcoder->setOmitSessionId(true); },
         "The resolution could not be changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's script first, so each case fails for its own reason alone.
        transcoder->setBusy(false);
        transcoder->setOmitSessionId(false);
        transcoder->setReply("m3u8Start", std::nullopt);
        c.script();
        views = FakePlayerViews();
        BRFileModel item = deviceVideo("Film.mp4", 2);
        // Filled in beforehand so that the test can see the failed start clear it, which makes the
        // popup ask the device afresh.
        item.resolutionArray = std::vector<int64_t>{1, 2, 0};
        // Saved under the disk path, the key the player looks up for a device video.
        BRPlayRecordStore::sharePlayRecordHandle().savePlayRecordToMemory(30'000, 0.25,
                                                                          item.diskPath);
        engine->positionsSet.clear();
        // The engine is shared by all cases. An address left from the last one would satisfy the
        // wait below before this case had played anything.
        engine->url.clear();
        engine->seekable = true;
        open({item});
        ASSERT_TRUE(playing("download?path=/Videos/Film.mp4"));
        EXPECT_EQ(views.toastText, c.toast);
        // The item itself falls back to the original, so playing it again does not repeat the
        // failed start.
        EXPECT_EQ(controller->playMoives()[0].resolutionType, 0);
        EXPECT_FALSE(controller->playMoives()[0].resolutionArray);
        EXPECT_EQ(views.resolutionTitle, "Original");
        // Exactly one position is set, and 0.25 has an exact float value, so comparing for
        // equality is sound.
        EXPECT_EQ(engine->positionsSet, (std::vector<float>{0.25f}))
            << "from the recorded position";
        EXPECT_TRUE(controller->tsSessionId().empty());
        // The controller must be gone before the next case replaces the views it was opened with.
        controller->windowWillClose();
        controller.reset();
    }
}

TEST_F(TranscodingSession, ASessionPlaysItsPlaylistBeatsEveryFourSecondsAndStopsBeforeTheNext) {
    BRFileModel item = deviceVideo("Film.mp4", 2);
    BRPlayRecordStore::sharePlayRecordHandle().savePlayRecordToMemory(95'400, 0.4, item.diskPath);
    // One value per progress query: 37 and 80 keep the polling going, and 100 ends it.
    transcoder->setProgressValues({37, 80, 100});
    open({item, deviceVideo("Next.mp4", 3)});
    EXPECT_TRUE(views.loadingShown);
    ASSERT_TRUE(playing("m3u8List"));
    const auto start = sim.device().lastRequest(sim::SimTranscoder::path("m3u8Start"));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->queryItem("profile"), "2");
    // The session starts from the beginning of the film even though a position is recorded. The
    // recorded time shows up in the progress query instead.
    EXPECT_EQ(start->queryItem("offset"), "0");
    EXPECT_EQ(start->queryItem("seg_duration"), "1");
    EXPECT_EQ(start->queryItem("path"), "/Videos/Film.mp4");
    const std::string session = controller->tsSessionId();
    ASSERT_FALSE(session.empty());
    EXPECT_NE(engine->url.find("sessionid=" + session), std::string::npos);
    EXPECT_FALSE(views.toastKind == BRMoviePlayerViews::kResumeToast) << "no resume toast";

    // Progress after a start: the device's numbers every 1.5 s, then the switch is announced.
    ASSERT_TRUE(waitFor([&] { return views.toastText == "Switching resolution… 37%"; }));
    const auto progress = sim.device().lastRequest(sim::SimTranscoder::path("m3u8Progress"));
    // 95,400 ms / 1000 = 95.4, cut to 95.
    EXPECT_EQ(progress->queryItem("seg"), "95") << "the recorded time in whole seconds";
    // Just short of the interval, so no second query may have been sent. The next 0.02 s brings
    // the total to 1.51 s and sets it off.
    clock.advance(1.49);
    EXPECT_EQ(count("m3u8Progress"), 1u);
    clock.advance(0.02);
    ASSERT_TRUE(waitFor([&] { return views.toastText == "Switching resolution… 80%"; }));
    clock.advance(1.5);
    ASSERT_TRUE(waitFor([&] { return views.toastText == "Switched to HD"; }));
    // Reaching 100 must leave no timer behind, or the queries would go on for the whole film.
    EXPECT_FALSE(controller->isProgressPending());

    // The heartbeat: one at the start, then 4 s after each answer.
    ASSERT_TRUE(waitFor([&] { return count("m3u8HB") == 1; }));
    // The next beat is scheduled once the device has answered, so the clock must not move before
    // it is pending. The progress steps above added up to 3.01 s, less than 4, so the count is
    // still 1 here.
    ASSERT_TRUE(waitFor([&] { return controller->isHeartbeatPending(); }));
    clock.advance(4.0);
    ASSERT_TRUE(waitFor([&] { return count("m3u8HB") == 2; }));
    ASSERT_TRUE(waitFor([&] { return controller->isHeartbeatPending(); }));
    clock.advance(4.0);
    ASSERT_TRUE(waitFor([&] { return count("m3u8HB") == 3; }));
    ASSERT_EQ(transcoder->liveSessions().size(), 1u);
    // The device credits all three beats to the one live session, so they carried the right
    // session id.
    EXPECT_EQ(transcoder->liveSessions()[0].heartbeats, 3u);

    // The next item: the old session stops before the new one starts.
    engine->emitState(kEnginePlaying);
    controller->controlBarNext();
    // With the id cleared at once, nothing that runs while the stop is on its way can use the old
    // session.
    EXPECT_TRUE(controller->tsSessionId().empty()) << "cleared before the stop is sent";
    EXPECT_FALSE(controller->isHeartbeatPending());
    ASSERT_TRUE(waitFor([&] { return count("m3u8Start") == 2; }));
    const auto seen = trail();
    const auto stopAt = std::find(seen.begin(), seen.end(), "m3u8Stop") - seen.begin();
    // Turns a reverse search into a forward index. If the last start is at index 7 of 10, the
    // search stops 2 steps from the end, and 10 - 2 - 1 = 7.
    const auto lastStartAt = seen.rend() - std::find(seen.rbegin(), seen.rend(), "m3u8Start") - 1;
    // A search that finds nothing gives the size, so this shows that a stop was sent at all before
    // its place is compared.
    ASSERT_LT(stopAt, static_cast<long>(seen.size()));
    EXPECT_LT(stopAt, lastStartAt) << "Stop(A) before Start(B)";
    // The remaining session must be a new one with profile 3, the resolution the second item was
    // given.
    ASSERT_TRUE(waitFor([&] {
        auto live = transcoder->liveSessions();
        return live.size() == 1 && live[0].id != session && live[0].profile == 3;
    }));
}

TEST_F(TranscodingSession, ProgressAfterASeekEndsWithTheCatchUpToast) {
    // A single 100 finishes the polling that follows the start, so the toasts seen later belong to
    // the seek.
    transcoder->setProgressValues({100});
    open({deviceVideo("Film.mp4", 1)});
    ASSERT_TRUE(playing("m3u8List"));
    ASSERT_TRUE(waitFor([&] { return views.toastText == "Switched to SD"; }));
    engine->mediaLength = 600'000;
    engine->emitState(kEnginePlaying);
    transcoder->setProgressValues({50, 100});
    controller->controlBarProgressChanged(0.5);
    // Half of 600,000 ms is 300,000 ms, and the progress query then asks for segment 300, the same
    // place in seconds.
    EXPECT_EQ(engine->timesSet.back(), 300'000);
    ASSERT_TRUE(waitFor([&] { return views.toastText == "Transcoding… 50%"; }));
    EXPECT_EQ(sim.device().lastRequest(sim::SimTranscoder::path("m3u8Progress"))->queryItem("seg"),
              "300");
    clock.advance(1.5);
    ASSERT_TRUE(waitFor([&] { return views.toastText == "Transcoding complete"; }));
    EXPECT_TRUE(views.toastShown);
    clock.advance(1.0);
    EXPECT_FALSE(views.toastShown) << "hidden a second later";

    // A failed progress query after a seek ends quietly; after a start it says so.
    transcoder->setReply("m3u8Progress", sim::resultReply(sim::KeyConvention::Code, 500, "x"));
    views.toastShown = true;
    // The second argument tells what the query follows: 0 is a seek and 1 a start. The toast is
    // put up by hand first, so that its disappearance can be observed.
    controller->queryRealTimeTransformProgressWithVideoOffset(10, 0);
    ASSERT_TRUE(waitFor([&] { return !views.toastShown; }));
    controller->queryRealTimeTransformProgressWithVideoOffset(10, 1);
    ASSERT_TRUE(waitFor([&] { return views.toastText == "The resolution could not be changed."; }));
}

TEST_F(TranscodingSession, AWindowClosedWhileAStartIsPendingLeavesNoSession) {
    transcoder->setStartDelay(0.3);
    open({deviceVideo("Film.mp4", 2)});
    // The device has its session by now, but the delayed reply keeps the player from knowing the
    // id. Closing at this point is the case under test.
    ASSERT_TRUE(waitFor([&] { return transcoder->sessionsStarted() == 1; }));
    controller->windowWillClose();
    // The player learns the id after its window has closed and must still use it to send the stop.
    ASSERT_TRUE(waitFor([&] { return count("m3u8Stop") == 1; }));
    EXPECT_TRUE(transcoder->liveSessions().empty());
    // Ten seconds would cover two heartbeats of 4 s. The short spin after it gives any wrongly
    // sent request time to reach the device.
    clock.advance(10.0);
    testing_support::spinFor(0.1);
    EXPECT_EQ(count("m3u8HB"), 0u);
    EXPECT_TRUE(engine->url.empty()) << "nothing was opened";
}

TEST_F(TranscodingSession, OverlappingPlaysLeaveOneLiveSession) {
    transcoder->setStartDelay(0.2);
    open({deviceVideo("Film.mp4", 2)});
    controller->play();
    controller->play();
    // Opening plays once and the two calls add two more, so three sessions start. The two that
    // were overtaken are stopped and one stays.
    ASSERT_TRUE(waitFor([&] { return count("m3u8Start") == 3; }));
    ASSERT_TRUE(waitFor([&] { return count("m3u8Stop") == 2; }));
    ASSERT_TRUE(playing("m3u8List"));
    const auto live = transcoder->liveSessions();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].id, controller->tsSessionId());
    // The overtaken starts never reached the engine, so playback was set up once and not
    // restarted.
    EXPECT_EQ(engine->count("setMedia"), 1u);
}

TEST_F(TranscodingSession, ASessionWithoutHeartbeatsExpiresOnTheDevice) {
    double now = 1000;
    // The device ages its sessions by this separate clock. The program clock is left standing, so
    // no heartbeat follows the first.
    transcoder->setClock([&] { return now; });
    transcoder->setIdleLimit(10);
    open({deviceVideo("Film.mp4", 2)});
    ASSERT_TRUE(playing("m3u8List"));
    ASSERT_TRUE(waitFor([&] { return count("m3u8HB") == 1; }));
    // Nine seconds of silence is within the limit of 10. Two more make 11, and the session is
    // dropped.
    now += 9;
    EXPECT_EQ(transcoder->liveSessions().size(), 1u);
    now += 2;
    EXPECT_TRUE(transcoder->liveSessions().empty());
}
