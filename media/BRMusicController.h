// The music player: plays a playlist on the process-wide music engine in one of three modes (list
// loop, repeat one, random), follows the engine's state and time, answers the window's keys and
// the callbacks of its bars, volume popup and playlist panel, and lets go of the engine when its
// window closes.
//
// This is the player's logic; it owns the models of its parts (title bar, control bar, volume
// popup, playlist panel, turntable, overlay), which the window's widgets show and feed. Main
// thread only: the engine hands its changes to the main thread.
#pragma once

#include "media/BRAudioEngine.h"
#include "media/BRListenMouseModel.h"
#include "media/BRMusicList.h"
#include "media/BRMusicPlayerControlBarModel.h"
#include "media/BRMusicPlayerTitleBarModel.h"
#include "media/BRMusicTurntable.h"
#include "media/ZMMusicListBarModel.h"
#include "media/ZMMusicVolumeBarModel.h"
#include "platform/Liveness.h"
#include "shell/ZMControlLook.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dispatch {
class DelayedCall;
}

inline constexpr const char kBRMusicPlaybackEndedNotification[] =
    "BRMusicPlaybackEndedNotification";
inline constexpr const char kBRMusicPlaybackErrorNotification[] =
    "BRMusicPlaybackErrorNotification";

class BRMusicController {
  public:
    // The stored play mode: 0 list loop, 1 repeat one, 2 random; absent means 0.
    static constexpr const char* kPlayModelKey = "musicPlayModel";
    static constexpr const char* kMediaPlayerFilenameKey = "MediaPlayerFilenameKey";
    static constexpr double kVolumeStep = 0.05;
    static constexpr double kFirstPlayDelay = 0.5;

    // Where the panel, the control bar and the volume popup lie when the user clicks, in the
    // controller view (origin top left).
    struct ClickFrames {
        ZMRect musicListBar;
        ZMRect playControlBar;
        ZMRect musicVolumeBar;
    };

    // `overlay` is the window's overlay model; the controller makes one when given none.
    explicit BRMusicController(std::shared_ptr<BRListenMouseModel> overlay = nullptr);
    ~BRMusicController();
    BRMusicController(const BRMusicController&) = delete;
    BRMusicController& operator=(const BRMusicController&) = delete;

    // The window: whether it is the key window (keys act only then).
    std::function<bool()> isKeyWindow;
    // Draws for the random mode (tests give a seeded generator); arc4random-like by default.
    std::function<uint32_t()> randomSource;

    // --- What the window controller calls ------------------------------------------------------
    // The view is loaded: parts made, turning started, the first play 0.5 s later.
    void viewDidLoad();
    // Acts only for another list object than the one held.
    void setPlayMusics(BRSharedMusicList list);
    void setMusicIndex(int64_t index) { musicIndex_ = index; }
    // Starts the track at the current index.
    void play();
    void windowEnterFullScreen() { playTitleBar_.enterFullScreen(); }
    void windowExistFullScreen() { playTitleBar_.existFullScreen(); }
    // The window is closing: the engine is let go of, the turning stops.
    void windowWillClose();

    // --- User actions ----------------------------------------------------------------------------
    // A key of the window; true when consumed.
    bool listenedKeyDownEvent(uint16_t keyCode);
    // A single click at (x, y) in the controller view outside the control band.
    void oneClicked(double x, double y, const ClickFrames& frames);
    void changePlayerStat();
    void playNextControlByUser(bool byUser);
    void playPreviousControlByUser(bool byUser);

    // --- Parts -----------------------------------------------------------------------------------
    BRMusicPlayerTitleBarModel& playTitleBar() { return playTitleBar_; }
    BRMusicPlayerControlBarModel& playControlBar() { return playControlBar_; }
    ZMMusicVolumeBarModel& musicVolumeBar() { return musicVolumeBar_; }
    ZMMusicListBarModel& musicListBar() { return musicListBar_; }
    BRMusicTurntable& turntable() { return turntable_; }
    BRListenMouseModel& listenMouseView() { return *listenMouseView_; }
    const std::shared_ptr<BRListenMouseModel>& sharedListenMouseView() const {
        return listenMouseView_;
    }

    // --- State -----------------------------------------------------------------------------------
    const BRSharedMusicList& playMusics() const { return playMusics_; }
    int64_t musicIndex() const { return musicIndex_; }
    int64_t playModel() const { return playModel_; }
    bool isLoading() const { return isLoading_; }
    bool playerHasError() const { return playerHasError_; }
    bool playerHasAddObserver() const { return playerHasAddObserver_; }
    const std::shared_ptr<BRAudioEngine>& player() const { return player_; }
    // The current item, or nullptr when the index lies outside the list.
    BRMusicItem currentItem() const;

    // The stored play mode (0 when absent).
    static int64_t storedPlayModel();

  private:
    void wireParts();
    void acquireThumbImgPath();
    void openPlayer(const BRAudioEngine::Location& location);
    void mediaBegin(const std::string& path);
    void mediaEnd();
    void registerStateObserver();
    void playerStateChanged(BRAudioEngine::State state);
    void releaseEngine();
    void closePlayer();
    void updateCoverImageWithFile(const BRMusicItem& item);
    void setCoverImage(uint64_t request, std::shared_ptr<const std::vector<uint8_t>> data);
    void setDefaultCovers();
    void reloadPanelIfShown();
    // Next (forward) or previous by the stored mode, then play.
    void moveInList(bool forward, bool byUser);
    void markCurrent(bool playing);
    void changeVolumeBy(double step);
    void setVolumeFraction(double fraction);
    void deleteMusic(const BRMusicItem& item, const std::shared_ptr<bool>& busy);
    void cleanMusicList();
    uint32_t drawRandom();

    BRMusicPlayerTitleBarModel playTitleBar_;
    BRMusicPlayerControlBarModel playControlBar_;
    ZMMusicVolumeBarModel musicVolumeBar_;
    ZMMusicListBarModel musicListBar_;
    BRMusicTurntable turntable_;
    std::shared_ptr<BRListenMouseModel> listenMouseView_;

    std::shared_ptr<BRAudioEngine> player_;
    uint64_t stateObserver_ = 0;
    bool playerHasAddObserver_ = false;
    bool playerHasError_ = false;
    bool isLoading_ = false;
    int64_t playModel_ = 0;
    double volumeStep_ = kVolumeStep;
    BRSharedMusicList playMusics_;
    int64_t musicIndex_ = 0;
    // Whether the media handed to the engine last is a network stream.
    bool openedStream_ = false;
    // Each cover request gets a number; only the latest may set the covers.
    uint64_t coverRequest_ = 0;
    std::shared_ptr<dispatch::DelayedCall> firstPlay_;
    Liveness liveness_;
};
