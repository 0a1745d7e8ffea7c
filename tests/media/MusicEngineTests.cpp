// The music player on the real libvlc engine (no sound card: the dummy audio output, which the
// decoder still paces to at most 2 s ahead of the clock, so a 3 s tone ends after about 1 s),
// playing tones written by the test: a track reaches its end and the list moves on, time changes
// move the progress, a missing file fails without moving on, and the engine's buffering lines reach
// the logger.
#include "media/BRMusicController.h"
#include "media/MediaFixtures.h"
#include "media/OVVLCAudioLogging.h"
#include "media/VLCAudioEngine.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMImage.h"
#include "services/ZMNotificationNames.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::waitFor;

// Writes a WAV tone with an embedded 24 pixel picture into the sandbox's home folder and returns
// its path. The folder is made first, since the file can't be created without it. A failed write
// is recorded with EXPECT, because ASSERT can't be used in a function that returns a value, so the
// path comes back even then.
std::string tone(const std::string& name, double seconds, double frequency) {
    const std::string path = testing_support::sandboxRoot() + "/home/" + name;
    std::filesystem::create_directories(testing_support::sandboxRoot() + "/home");
    EXPECT_TRUE(media_fixture::writeToneWav(path, seconds, frequency,
                                            media_fixture::pngPicture(24, 0xcc3366ff)));
    return path;
}

// The file need not exist: only the path's text is used here, which lets a test build a track that
// can't be played.
BRMusicItem track(const std::string& path) {
    auto item = std::make_shared<BRFileModel>();
    item->path = path;
    item->name = std::filesystem::path(path).filename().string();
    item->fileType = BRFileModel::Music;
    return item;
}

class MusicEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VLCAudioEngine::setInstanceArguments({"--aout=adummy"});
        // The observer captures the fixture, so the token is kept for TearDown to remove it before
        // the fixture is destroyed.
        begins = NotificationCenter::defaultCenter().addObserver(
            kMediaPlayerBeginNotification, [this](const NotificationCenter::Object& object) {
                // The empty default still adds an entry when the key is absent, so the size of
                // begun counts every begin notification.
                begun.push_back(object.value("MediaPlayerFilenameKey", ""));
            });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(begins);
        // The player hangs on a process-wide object; clearing it keeps one test's engine from
        // being handed to the next.
        ZMFunctionTools::shareFunctionTools().setVlcAudioPlayer(nullptr);
    }
    uint64_t begins = 0;
    std::vector<std::string> begun;
};

TEST_F(MusicEngineTest, ATrackPlaysToItsEndAndTheListMovesOnWhileTimeMovesTheProgress) {
    // The play mode is a stored setting, so it is fixed here to keep an earlier value from
    // changing which track follows.
    UserDefaults::standardUserDefaults().setObject(BRMusicController::kPlayModelKey, 0);
    auto list = std::make_shared<BRMusicList>(
        BRMusicList{track(tone("first.wav", 3.2, 440)), track(tone("second.wav", 3.2, 660))});
    BRMusicController controller;
    int64_t bestProgress = 0;
    controller.playControlBar().changed = [&] {
        // The maximum is kept because the second track starts again from a low value.
        bestProgress = std::max(bestProgress, controller.playControlBar().progressValue());
    };
    controller.setPlayMusics(list);
    controller.setMusicIndex(0);
    controller.viewDidLoad();

    // ASSERT, since the next lines index two entries and would read past the end of a shorter
    // vector.
    ASSERT_TRUE(waitFor([&] { return begun.size() >= 2; }, 20.0)) << "the first track ended";
    EXPECT_EQ(begun[0], "first.wav");
    EXPECT_EQ(begun[1], "second.wav");
    // The scale runs to 100, so more than 10 means over a tenth of a track, here 0.32 s of 3.2 s.
    EXPECT_GT(bestProgress, 10) << "time changes moved the slider";
    EXPECT_EQ(controller.musicIndex(), 1);
    EXPECT_TRUE((*list)[1]->isSelected);
    ASSERT_TRUE(waitFor([&] { return controller.playTitleBar().title() == "second.wav"; }, 10.0));
    EXPECT_TRUE(controller.turntable().needShowAnimation());
    EXPECT_FALSE(controller.playerHasError());

    // Closing lets go of the engine; its stop follows behind the engine's own work.
    controller.windowWillClose();
    auto engine = ZMFunctionTools::shareFunctionTools().vlcAudioPlayer();
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(waitFor([&] { return !engine->isPlaying(); }, 10.0));
}

TEST_F(MusicEngineTest, AMissingFileFailsWithoutMovingOn) {
    // The second track is playable, so moving on by mistake would show as index 1 and a second
    // begin.
    auto list = std::make_shared<BRMusicList>(BRMusicList{
        track(testing_support::sandboxRoot() + "/home/gone.wav"), track(tone("next.wav", 1, 440))});
    BRMusicController controller;
    int failures = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kBRMusicPlaybackErrorNotification, [&](const NotificationCenter::Object&) { ++failures; });
    controller.setPlayMusics(list);
    controller.setMusicIndex(0);
    controller.viewDidLoad();
    EXPECT_TRUE(waitFor([&] { return failures > 0; }, 15.0));
    // Running on after the first failure gives a repeated report or a late move to the next track
    // time to show.
    testing_support::spinFor(0.3);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(controller.musicIndex(), 0);
    EXPECT_EQ(begun.size(), 1u);
    EXPECT_NE(controller.playTitleBar().title().find("gone.wav("), std::string::npos);
    // The callback refers to the local counter, so it must go before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
    controller.windowWillClose();
}

TEST_F(MusicEngineTest, TheEnginesBufferingLinesReachTheInstalledLogger) {
    auto engine = VLCAudioEngine::create();
    ASSERT_NE(engine, nullptr);
    auto logger = OVVLCAudioLogging::create();
    std::vector<bool> reports;
    logger->setBufferingProgressB([&](bool done, const std::string&) { reports.push_back(done); });
    // The logger goes in before the media is set and played, so that early buffering lines are
    // caught too.
    engine->setLogger(logger);
    engine->setMedia(BRAudioEngine::Location::file(tone("buffered.wav", 1, 440)), {});
    engine->play();
    // The empty check must come first, as back() on an empty vector is undefined; the wait ends
    // when the latest report says done.
    ASSERT_TRUE(waitFor([&] { return !reports.empty() && reports.back(); }, 10.0));
    engine->stop();
}

TEST_F(MusicEngineTest, ATonesArtworkMakesItsThumbnail) {
    const std::string path = tone("art.wav", 0.2, 440);
    auto thumb =
        ZMFunctionTools::shareFunctionTools().acquireLocalFileThumbImgWithPath(path, false);
    ASSERT_TRUE(thumb);
    auto image = ZMImage::imageWithData(*thumb);
    ASSERT_TRUE(image);
    // 24 is the picture size given in tone(), so the two must change together.
    EXPECT_EQ(image->width(), 24) << "the embedded picture, not the music icon";
}

}  // namespace
