// The music window's parts apart from the toolkit: the control bar's time texts and progress,
// the volume popup's fades, the turntable's steps and swings on the manual clock, the playlist
// panel's slides and counts, and the rows' thumbnails (a late one for another track is dropped).
#include "media/BRMusicPlayerControlBarModel.h"
#include "media/BRMusicTurntable.h"
#include "media/FakeAudioEngine.h"
#include "media/ZMMusicListBarModel.h"
#include "media/ZMMusicListCollectionViewItemModel.h"
#include "media/ZMMusicVolumeBarModel.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMImage.h"
#include "services/ZMWebImageDownloader.h"
#include "support/TestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>

namespace {

using testing_support::ManualClockScope;
using Bytes = std::vector<uint8_t>;

TEST(MusicControlBarTest, TimeTextsRoundToTheNearestSecond) {
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},
        {-20, "00:00"},
        {499, "00:00"},
        {500, "00:01"},
        {59'499, "00:59"},
        {59'500, "01:00"},
        {754'000, "12:34"},
        {3'599'499, "59:59"},
        {3'599'500, "01:00:00"},
        {3'600'000, "01:00:00"},
        {45'296'000, "12:34:56"},
    };
    for (const auto& [milliseconds, text] : cases) {
        EXPECT_EQ(BRMusicPlayerControlBarModel::timeStr(milliseconds), text) << milliseconds;
    }
}

TEST(MusicControlBarTest, ProgressFollowsTheEngineExceptWhileDragged) {
    FakeAudioEngine engine;
    engine.media = "/music/a.mp3";
    engine.length = 180'000;
    engine.currentTime = 60'000;
    BRMusicPlayerControlBarModel bar;
    bool dragging = false;
    bar.isDragging = [&] { return dragging; };
    bar.readMediaInfoBlock = [&]() -> BRAudioEngine* { return &engine; };

    bar.updateMediaProgressIsEnd(false);
    EXPECT_EQ(bar.progressValue(), 33);
    EXPECT_EQ(bar.currentTimeText(), "01:00");
    EXPECT_EQ(bar.totalTimeText(), "03:00");

    // A drag shows the dragged time; the engine's ticks change nothing meanwhile.
    dragging = true;
    bar.progressDragging(50);
    EXPECT_EQ(bar.currentTimeText(), "01:30");
    engine.currentTime = 120'000;
    bar.updateMediaProgressIsEnd(false);
    EXPECT_EQ(bar.progressValue(), 33);
    EXPECT_EQ(bar.currentTimeText(), "01:30");
    dragging = false;

    engine.length = 0;
    bar.updateMediaProgressIsEnd(false);
    EXPECT_EQ(bar.progressValue(), 0);
    engine.length = 180'000;
    bar.updateMediaProgressIsEnd(true);
    EXPECT_EQ(bar.progressValue(), 0);
    EXPECT_EQ(bar.currentTimeText(), "00:00");
    bar.readMediaInfoBlock = nullptr;
    bar.updateMediaProgressIsEnd(false);
    EXPECT_EQ(bar.totalTimeText(), "00:00");
}

TEST(MusicControlBarTest, ReleasingTheSliderSeeksToAFraction) {
    BRMusicPlayerControlBarModel bar;
    std::vector<double> seeks;
    bar.playProgressChangedBlock = [&](BRMusicPlayerControlBarModel&, double f) {
        seeks.push_back(f);
    };
    for (double value : {-5.0, 0.0, 42.0, 98.9, 99.0, 100.0}) bar.progressValueChanged(value);
    const std::vector<double> expected = {0, 0, 0.42, 0.989, 0.999, 0.999};
    ASSERT_EQ(seeks.size(), expected.size());
    for (size_t i = 0; i < seeks.size(); ++i) EXPECT_NEAR(seeks[i], expected[i], 1e-12) << i;
}

TEST(MusicVolumeBarTest, FadesKeepTheLastRequestedState) {
    ManualClockScope clock;
    ZMMusicVolumeBarModel popup;
    std::vector<std::tuple<double, double, double>> fades;
    popup.animateAlpha = [&](double from, double to, double seconds) {
        fades.emplace_back(from, to, seconds);
    };
    EXPECT_TRUE(popup.isHidden());
    EXPECT_FALSE(popup.viewVisible());

    popup.showVolumeBar();
    popup.hiddenVolumeBar();  // during the fade in: ignored
    EXPECT_FALSE(popup.isHidden());
    clock.advance(0.25);
    EXPECT_FALSE(popup.inAnimation());
    EXPECT_TRUE(popup.viewVisible());

    popup.hiddenVolumeBar();
    EXPECT_TRUE(popup.isHidden());
    clock.advance(0.15);
    EXPECT_FALSE(popup.viewVisible());
    EXPECT_EQ(fades,
              (std::vector<std::tuple<double, double, double>>{{0, 1, 0.25}, {1, 0.2, 0.15}}));

    // A show asked for during the fade out brings the popup back once it ends.
    popup.showVolumeBar();
    popup.hiddenVolumeBar();
    clock.advance(0.25);
    popup.hiddenVolumeBar();
    popup.showVolumeBar();
    EXPECT_FALSE(popup.isHidden());
    clock.advance(0.15);
    EXPECT_TRUE(popup.viewVisible());
    clock.advance(0.25);
    EXPECT_TRUE(popup.viewVisible());
    EXPECT_FALSE(popup.inAnimation());
}

TEST(MusicVolumeBarTest, TheLabelShowsWholePercentAndADragOnlyMovesIt) {
    ZMMusicVolumeBarModel popup;
    double reported = -1;
    popup.volumeProgressChangedBlock = [&](double value) { reported = value; };
    popup.updateVolumeProgress(0.3);
    EXPECT_EQ(popup.volumeText(), "30%");
    popup.sliderValueChanged(37.9);
    EXPECT_DOUBLE_EQ(reported, 37.9);
    EXPECT_EQ(popup.volumeText(), "37%");
    popup.sliderDragging(64.2);
    EXPECT_EQ(popup.volumeText(), "64%");
    EXPECT_DOUBLE_EQ(reported, 37.9);
    bool dragging = true;
    popup.isDragging = [&] { return dragging; };
    popup.updateVolumeProgress(0.9);
    EXPECT_EQ(popup.volumeText(), "64%");
}

class TurntableTest : public ::testing::Test {
  protected:
    double now() const { return dispatch::clock().now(); }
    // A swing that starts from rest now: down in 2 s, then up.
    void expectSwingFromRest() {
        clock.advance(1.0);
        EXPECT_NEAR(turntable.armAngleAt(now()), -M_PI / 64, 1e-9);
        clock.advance(1.0);
        EXPECT_NEAR(turntable.armAngleAt(now()), -M_PI / 32, 1e-9);
        clock.advance(2.0);
        EXPECT_NEAR(turntable.armAngleAt(now()), M_PI / 32, 1e-9);
    }
    ManualClockScope clock;
    BRMusicTurntable turntable;
};

TEST_F(TurntableTest, TheRecordStepsWhileTheArmSwingsAfterTwoSeconds) {
    turntable.createLayerOnCoverDeskView();
    EXPECT_TRUE(turntable.layersMade());
    EXPECT_TRUE(turntable.needShowAnimation());
    EXPECT_TRUE(turntable.inRotating());
    EXPECT_DOUBLE_EQ(turntable.rotateValue(), -M_PI / 8);
    clock.advance(0.25);
    EXPECT_NEAR(turntable.recordAngleAt(now()), -M_PI / 16, 1e-9) << "half way through a step";
    clock.advance(0.75);
    EXPECT_NEAR(turntable.rotateValue(), -3 * M_PI / 8, 1e-9) << "three steps by 1.0 s";

    EXPECT_EQ(turntable.armAngleAt(now()), 0);
    EXPECT_FALSE(turntable.inSwingArm());
    clock.advance(1.0);
    EXPECT_TRUE(turntable.inSwingArm());
    expectSwingFromRest();
    clock.advance(2.0);
    EXPECT_NEAR(turntable.armAngleAt(now()), -M_PI / 32, 1e-9);
    EXPECT_TRUE(turntable.animating());
}

TEST_F(TurntableTest, APauseKeepsTheAngleAndAFailureTurnsFromZeroAgain) {
    turntable.createLayerOnCoverDeskView();
    clock.advance(0.75);  // the second step is half way
    turntable.stopCoverRotationWithRestoreDefaultState(false);
    EXPECT_FALSE(turntable.needShowAnimation());
    clock.advance(0.25);
    const double paused = turntable.recordAngleAt(now());
    EXPECT_NEAR(paused, -M_PI / 4, 1e-9) << "the running step ends where it ends";
    clock.advance(3.0);
    EXPECT_EQ(turntable.recordAngleAt(now()), paused);
    EXPECT_FALSE(turntable.animating());
    EXPECT_EQ(turntable.scheduledSwings(), 0u);

    turntable.startCoverRotation();
    EXPECT_NEAR(turntable.recordAngleAt(now()), paused, 1e-9) << "it goes on from there";
    clock.advance(0.5);
    EXPECT_NEAR(turntable.recordAngleAt(now()), paused - M_PI / 8, 1e-9);

    // A stop with restore: the next start first sets the record to angle 0.
    turntable.stopCoverRotationWithRestoreDefaultState(true);
    EXPECT_EQ(turntable.rotateValue(), 0);
    clock.advance(1.0);
    turntable.startCoverRotation();
    EXPECT_EQ(turntable.recordTransform(), 0);
    EXPECT_EQ(turntable.recordAngleAt(now()), 0);
    EXPECT_DOUBLE_EQ(turntable.rotateValue(), -M_PI / 8);
}

TEST_F(TurntableTest, StoppingMidSwingRestsTheArmAndAStartWaitsTwoSecondsToSwing) {
    turntable.createLayerOnCoverDeskView();
    clock.advance(3.0);
    ASSERT_TRUE(turntable.inSwingArm());
    ASSERT_NE(turntable.armAngleAt(now()), 0);
    turntable.stopCoverRotationWithRestoreDefaultState(true);
    EXPECT_EQ(turntable.armAngleAt(now()), 0) << "back to rest at once";
    clock.advance(1.0);

    turntable.startCoverRotation();
    clock.advance(1.9);
    EXPECT_FALSE(turntable.inSwingArm());
    EXPECT_EQ(turntable.armAngleAt(now()), 0);
    clock.advance(0.1);
    EXPECT_TRUE(turntable.inSwingArm());
    clock.advance(2.0);
    EXPECT_NEAR(turntable.armAngleAt(now()), -M_PI / 32, 1e-9) << "the first swing goes down";
}

// A pause and a start of the next track in one go, with the record half way through a step and
// the arm half way through a swing (as when a new list is opened while a song plays): both
// removed animations report their stop afterwards, one after the other. The first report starts
// the next swing; the second must leave that swing alone. Taking it away again would make its
// own report take away the next one, and so on at no delay, for ever: the main loop then runs
// nothing of lower priority (the web views' answers, redraws).
TEST_F(TurntableTest, StopReportsOfAnimationsRemovedTogetherStartOneSwing) {
    int changes = 0;
    bool runaway = false;
    turntable.motionChanged = [&] {
        // Breaks the chain when it runs away, so that the test fails instead of hanging.
        if (++changes > 1000 && !runaway) {
            runaway = true;
            turntable.stopCoverRotationWithRestoreDefaultState(false);
        }
    };
    turntable.createLayerOnCoverDeskView();
    clock.advance(3.25);
    ASSERT_TRUE(turntable.inSwingArm());
    ASSERT_TRUE(turntable.animating());
    const int before = changes;

    turntable.stopCoverRotationWithRestoreDefaultState(false);
    turntable.startCoverRotation();
    clock.advance(0);
    EXPECT_FALSE(runaway) << "the removed animations' reports chain swings without end";
    EXPECT_LE(changes - before, 6);

    // The swing that the first report started runs its 2 s from rest down, and the arm goes on
    // swinging as before; the record steps on.
    ASSERT_TRUE(turntable.inSwingArm());
    expectSwingFromRest();
    const double record = turntable.recordAngleAt(now());
    clock.advance(0.5);
    EXPECT_NEAR(turntable.recordAngleAt(now()), record - M_PI / 8, 1e-9);
    EXPECT_FALSE(runaway);
    turntable.motionChanged = nullptr;
}

// Follows the turntable as its widget does: looks at the angles at the times nextFrameAfter
// gives, and when the motion changes with no look scheduled; draws when they changed.
struct TurntableFollower {
    explicit TurntableFollower(BRMusicTurntable& turntable) : turntable(turntable) {
        turntable.motionChanged = [this] {
            if (!pending || !pending->isPending()) look();
        };
    }
    ~TurntableFollower() {
        turntable.motionChanged = nullptr;
        if (pending) pending->cancel();
    }
    void look() {
        if (pending) pending->cancel();
        ++looks;
        const double now = dispatch::clock().now();
        const std::pair<double, double> angles{turntable.recordAngleAt(now),
                                               turntable.armAngleAt(now)};
        if (draws.empty() || draws.back() != angles) draws.push_back(angles);
        if (const auto next = turntable.nextFrameAfter(now)) {
            EXPECT_GT(*next, now);
            pending = dispatch::after(*next - now, [this] { look(); });
        }
    }
    BRMusicTurntable& turntable;
    std::shared_ptr<dispatch::DelayedCall> pending;
    int looks = 0;
    std::vector<std::pair<double, double>> draws;
};

TEST_F(TurntableTest, TheAnglesAreDrawnOnAFrameGridOnlyWhileTheyMove) {
    EXPECT_EQ(turntable.nextFrameAfter(now()), std::nullopt) << "nothing moves before a start";
    TurntableFollower follower(turntable);
    turntable.createLayerOnCoverDeskView();
    clock.advance(4.0);
    // 16 frames a second, eight to a step, each a small move: the label's rim (radius 60) by
    // at most 3 px.
    EXPECT_NEAR(follower.looks, 4 * 16, 3);
    double largest = 0;
    for (size_t i = 1; i < follower.draws.size(); ++i) {
        largest =
            std::max(largest, std::fabs(follower.draws[i].first - follower.draws[i - 1].first));
    }
    EXPECT_LE(largest * 60, 3.0);
    EXPECT_GT(largest, 0);

    // Paused half way through a step: the arm rests, the record finishes its step, and
    // then nothing is looked at any more.
    clock.advance(0.25);
    turntable.stopCoverRotationWithRestoreDefaultState(false);
    const int looksAtPause = follower.looks;
    clock.advance(BRMusicTurntable::kFrameSeconds);
    EXPECT_EQ(follower.draws.back().second, 0) << "the arm's rest is drawn in the next frame";
    clock.advance(3.0);
    EXPECT_LE(follower.looks - looksAtPause, 8);
    EXPECT_NEAR(follower.draws.back().first, turntable.recordAngleAt(now()), 1e-12)
        << "the step's end is drawn";
    EXPECT_EQ(follower.pending->isPending(), false);
    EXPECT_EQ(turntable.nextFrameAfter(now()), std::nullopt);

    // A start from rest is drawn at once; a stop with restore takes the running step away and
    // the record shows its own angle.
    const int looksAtRest = follower.looks;
    turntable.startCoverRotation();
    EXPECT_EQ(follower.looks, looksAtRest + 1);
    clock.advance(0.5);
    turntable.stopCoverRotationWithRestoreDefaultState(true);
    clock.advance(1.0);
    EXPECT_EQ(follower.draws.back().first, turntable.recordAngleAt(now()));
    const int looksAfterStop = follower.looks;
    clock.advance(5.0);
    EXPECT_EQ(follower.looks, looksAfterStop);
}

TEST(MusicListBarTest, CountsTipAndTheSharedList) {
    ManualClockScope clock;
    ZMMusicListBarModel panel;
    auto tracks = std::make_shared<BRMusicList>();
    panel.initMusicList(tracks);
    EXPECT_TRUE(panel.emptyTipVisible());
    const std::string format =
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("total_music_number");
    EXPECT_EQ(panel.countText(), ZMFunctionTools::formatWithObjects(format, {"0"}));

    auto withTracks = std::make_shared<BRMusicList>(
        BRMusicList{std::make_shared<BRFileModel>(), std::make_shared<BRFileModel>()});
    panel.initMusicList(withTracks);
    EXPECT_FALSE(panel.emptyTipVisible());
    EXPECT_EQ(panel.numberOfItems(), 2u);
    EXPECT_EQ(panel.itemAt(2), nullptr);

    int reloads = 0;
    panel.reloadRows = [&] { ++reloads; };
    bool completed = false;
    panel.reloadDataComplateB([&] { completed = true; });
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(completed) << "not at once";
    clock.advance(0.25);
    EXPECT_TRUE(completed);

    panel.cleanMusicList();
    EXPECT_TRUE(withTracks->empty()) << "the player's own list";
    EXPECT_TRUE(panel.emptyTipVisible());
    EXPECT_EQ(panel.countText(), ZMFunctionTools::formatWithObjects(format, {"0"}));
}

TEST(MusicListBarTest, TheCountReadsAsTheLanguageSaysIt) {
    struct Case {
        const char* language;
        size_t count;
        const char* text;
    };
    const Case cases[] = {
        {"en", 0, "0 tracks"},   {"en", 1, "1 track"},      {"en", 2, "2 tracks"},
        {"en", 12, "12 tracks"}, {"zh-Hans", 1, "共 1 首"}, {"zh-Hans", 12, "共 12 首"},
    };
    for (const Case& c : cases) {
        UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                       UserDefaults::json::array({c.language}));
        ZMMusicListBarModel panel;
        auto tracks = std::make_shared<BRMusicList>();
        for (size_t i = 0; i < c.count; ++i) tracks->push_back(std::make_shared<BRFileModel>());
        panel.initMusicList(tracks);
        EXPECT_EQ(panel.countText(), c.text) << c.language << " " << c.count;
    }
    UserDefaults::standardUserDefaults().removeObjectForKey(ZMFunctionTools::kAppleLanguagesKey);
}

TEST(MusicListBarTest, SlidesEndInTheLastRequestedStateAndBringTheCurrentTrackUp) {
    ManualClockScope clock;
    ZMMusicListBarModel panel;
    auto tracks = std::make_shared<BRMusicList>();
    for (int i = 0; i < 4; ++i) tracks->push_back(std::make_shared<BRFileModel>());
    (*tracks)[2]->isSelected = true;
    panel.initMusicList(tracks);
    std::vector<bool> slides;
    std::vector<size_t> scrolls;
    panel.slide = [&](bool in) { slides.push_back(in); };
    panel.scrollToTop = [&](size_t index) { scrolls.push_back(index); };

    panel.showWithAnimation(true);
    EXPECT_TRUE(panel.viewVisible());
    EXPECT_TRUE(panel.isAnimation());
    clock.advance(0.25);
    clock.advance(0);
    EXPECT_EQ(scrolls, std::vector<size_t>{2});

    // The collapse button during the slide out changes nothing more.
    panel.hideListBarAction();
    panel.hideListBarAction();
    EXPECT_EQ(slides, (std::vector<bool>{true, false}));
    clock.advance(0.25);
    EXPECT_FALSE(panel.viewVisible());

    // A show asked during the slide out leaves the panel shown; no current track, no scroll.
    (*tracks)[2]->isSelected = false;
    panel.hiddenWithAnimation(false);
    panel.showWithAnimation(true);
    panel.hiddenWithAnimation(true);
    EXPECT_TRUE(panel.isHidden());
    clock.advance(0.25);
    EXPECT_FALSE(panel.viewVisible());
    panel.showWithAnimation(true);
    clock.advance(0.1);
    panel.hiddenWithAnimation(true);
    panel.showWithAnimation(true);
    clock.advance(0.15);
    clock.advance(0);
    EXPECT_TRUE(panel.viewVisible());
    EXPECT_EQ(scrolls.size(), 1u);
}

// A downloader that hands out operations and completes them when the test says.
class FakeDownloader : public ZMWebImageDownloader {
  public:
    FakeDownloader() : ZMWebImageDownloader(nullptr) {}
    struct Pending : Operation {
        std::string url;
        Completed completed;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::shared_ptr<Operation> downloadImageWithURL(const std::string& url,
                                                    Completed completed) override {
        auto op = std::make_shared<Pending>();
        op->url = url;
        op->completed = std::move(completed);
        pending.push_back(op);
        return op;
    }
    std::vector<std::shared_ptr<Pending>> pending;
};

Bytes jpegBytes() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 12, 12);
    gdk_pixbuf_fill(pixbuf, 0x2288eeff);
    auto picture = ZMImage::imageWithPixbuf(pixbuf);
    g_object_unref(pixbuf);
    return *picture->jpegRepresentation(90);
}

BRMusicItem deviceTrack(const std::string& name) {
    auto item = std::make_shared<BRFileModel>();
    item->name = name;
    item->path = "http://127.0.0.1:9/file/" + name;
    item->diskPath = "/disk/music/" + name;
    item->thumbImgPath = "http://127.0.0.1:9/thumb/" + name;
    return item;
}

class MusicRowTest : public ::testing::Test {
  protected:
    void SetUp() override { ZMWebImageDownloader::setWebImageDownloaderForTesting(downloader); }
    void TearDown() override { ZMWebImageDownloader::setWebImageDownloaderForTesting(nullptr); }
    std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
    ZMMusicListCollectionViewItemModel row;
};

TEST_F(MusicRowTest, BindingShowsTheTracksState) {
    auto track = deviceTrack("a.mp3");
    track->isSelected = true;
    track->isPlaying = true;
    row.setFileInfo(track);
    EXPECT_EQ(row.controlImage(), "music_list_stop");
    EXPECT_TRUE(row.playingMarkVisible());
    EXPECT_EQ(row.nameInset(), 24);
    EXPECT_TRUE(row.nameHighlighted());
    track->isPlaying = false;
    row.setFileInfo(track);
    EXPECT_EQ(row.controlImage(), "music_list_start");
    row.setFileInfo(deviceTrack("b.mp3"));
    EXPECT_FALSE(row.playingMarkVisible());
    EXPECT_EQ(row.nameInset(), 8);
    EXPECT_EQ(row.nameText(), "b.mp3");

    EXPECT_FALSE(row.controlBtnVisible());
    row.pointerEntered();
    EXPECT_TRUE(row.controlBtnVisible());
    row.pointerLeft();
    EXPECT_FALSE(row.controlBtnVisible());
}

TEST_F(MusicRowTest, ALateDownloadForAnotherTrackIsNeitherShownNorCached) {
    const Bytes jpeg = jpegBytes();
    auto first = deviceTrack("first.mp3");
    auto second = deviceTrack("second.mp3");
    row.setFileInfo(first);
    row.startDownloadFileThumbImg();
    ASSERT_EQ(downloader->pending.size(), 1u);
    EXPECT_EQ(row.thumbnail(), nullptr) << "the default icon meanwhile";

    // The row is reused for another track: its earlier download is cancelled.
    row.setFileInfo(second);
    row.startDownloadFileThumbImg();
    ASSERT_EQ(downloader->pending.size(), 2u);
    EXPECT_TRUE(downloader->pending[0]->cancelled);
    EXPECT_EQ(row.runningDownloads(), 1u);

    downloader->pending[0]->completed(jpeg, "", true);
    EXPECT_EQ(row.thumbnail(), nullptr);
    downloader->pending[1]->completed(jpeg, "", true);
    ASSERT_NE(row.thumbnail(), nullptr);
    EXPECT_TRUE(row.thumbnailClipped());
    EXPECT_EQ(row.runningDownloads(), 0u);

    const std::string secondCache = ZMMusicListCollectionViewItemModel::cacheFilePath(*second);
    ASSERT_TRUE(testing_support::waitFor([&] { return std::filesystem::exists(secondCache); }));
    testing_support::spinFor(0.1);
    EXPECT_FALSE(
        std::filesystem::exists(ZMMusicListCollectionViewItemModel::cacheFilePath(*first)));
    EXPECT_EQ(std::filesystem::status(secondCache).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Next time the cache answers, without a download.
    ZMMusicListCollectionViewItemModel again;
    again.setFileInfo(second);
    again.startDownloadFileThumbImg();
    EXPECT_TRUE(testing_support::waitFor([&] { return again.thumbnail() != nullptr; }));
    EXPECT_EQ(downloader->pending.size(), 2u);
}

TEST_F(MusicRowTest, FailedDownloadsAndTracksWithoutDevicePathKeepTheDefaultIcon) {
    auto track = deviceTrack("a.mp3");
    row.setFileInfo(track);
    row.startDownloadFileThumbImg();
    downloader->pending[0]->completed({}, "HTTP status 404", true);
    EXPECT_EQ(row.thumbnail(), nullptr);
    // A page that came with status 200 is shown as nothing and not cached.
    row.startDownloadFileThumbImg();
    const Bytes page = {'<', 'h', 't', 'm', 'l', '>'};
    downloader->pending[1]->completed(page, "", true);
    testing_support::spinFor(0.1);
    EXPECT_FALSE(
        std::filesystem::exists(ZMMusicListCollectionViewItemModel::cacheFilePath(*track)));

    track->diskPath.clear();
    row.setFileInfo(track);
    row.startDownloadFileThumbImg();
    EXPECT_EQ(downloader->pending.size(), 2u) << "no download without a device path";
    EXPECT_EQ(row.thumbnail(), nullptr);
}

TEST_F(MusicRowTest, ALocalThumbnailMadeForAnEarlierTrackIsDropped) {
    const std::string folder = testing_support::sandboxRoot() + "/home";
    std::filesystem::create_directories(folder);
    auto local = [&](const std::string& name) {
        testing_support::writeFile(folder + "/" + name, "not really music");
        auto item = std::make_shared<BRFileModel>();
        item->name = name;
        item->path = folder + "/" + name;
        return item;
    };
    auto first = local("one.mp3");
    auto second = local("two.mp3");
    std::promise<void> rebound;
    std::shared_future<void> reboundDone = rebound.get_future().share();
    ZMFunctionTools::setThumbnailMakingHookForTesting(
        [reboundDone, path = first->path](const std::string& made) {
            if (made == path) reboundDone.wait();
        });
    row.setFileInfo(first);
    row.startDownloadFileThumbImg();
    row.setFileInfo(second);
    row.startDownloadFileThumbImg();
    ASSERT_TRUE(testing_support::waitFor([&] { return row.thumbnail() != nullptr; }));
    const auto secondThumb = row.thumbnail();
    rebound.set_value();
    // The first track's thumbnail is made (and cached by the maker) but not shown.
    const std::string firstCache = ZMMusicListCollectionViewItemModel::cacheFilePath(*first);
    ASSERT_TRUE(testing_support::waitFor([&] { return std::filesystem::exists(firstCache); }));
    testing_support::spinFor(0.1);
    EXPECT_EQ(row.thumbnail(), secondThumb);
    ZMFunctionTools::setThumbnailMakingHookForTesting(nullptr);

    // Found in the cache the next time, at once.
    row.setFileInfo(first);
    row.startDownloadFileThumbImg();
    EXPECT_NE(row.thumbnail(), nullptr);
    EXPECT_NE(row.thumbnail(), secondThumb);
}

}  // namespace
