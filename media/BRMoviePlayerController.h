// The built-in video player: plays a list of items one after another on the process-wide video
// engine (local files, direct device addresses, and device videos transcoded by the device into
// HLS), resumes each video where it was left, shows the error view when a stream fails, moves on
// to the next item when one ends (wrapping to the first, endlessly), answers the keyboard, keeps
// the display awake while its window is open, and detaches from the engine when the window
// closes. It drives what is shown through BRMoviePlayerViews; the window's user interface feeds
// the bars', popups' and overlay's events back in.
//
// Main thread only. Its timers run on the program clock.
#pragma once

#include "media/BRFileModel.h"
#include "media/BRMoviePlayerViews.h"
#include "media/BRVideoEngine.h"
#include "media/OVVLCVideoLogging.h"
#include "platform/Dispatch.h"
#include "platform/Liveness.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BRMoviePlayerController {
  public:
    using Models = std::vector<BRFileModel>;
    using json = nlohmann::ordered_json;
    using TripleBlock =
        std::function<void(int64_t code, const json& data, const std::string& message)>;

    // Key codes of the player's keys.
    enum KeyCode : uint16_t {
        kKeySpace = 49,
        kKeyLeft = 123,
        kKeyRight = 124,
        kKeyDown = 125,
        kKeyUp = 126,
    };

    static constexpr double kVolumeStep = 0.05;
    static constexpr double kAdvanceDelay = 1.0;
    static constexpr int kSeekableTries = 13;
    static constexpr double kSeekableInterval = 0.25;
    static constexpr double kToastAutoHideDelay = 3.0;
    static constexpr double kHeartbeatInterval = 4.0;
    static constexpr double kProgressInterval = 1.5;
    static constexpr double kCatchUpToastDelay = 1.0;
    static constexpr int64_t kSegmentSeconds = 1;
    static constexpr const char* kPlaybackErrorNotification = "BRMPMoviePlaybackErrorNotification";
    static constexpr const char* kMediaPlayerFilenameKey = "MediaPlayerFilenameKey";

    // --- The process-wide engine ----------------------------------------------------------
    using EngineFactory = std::function<std::shared_ptr<BRVideoEngine>()>;
    // How the engine is made (the program: libvlc; tests: a fake). Set before the first open.
    static void setVideoEngineFactory(EngineFactory factory);
    // The engine, made by the factory on first need and kept; nullptr when it cannot be made.
    static std::shared_ptr<BRVideoEngine> vlcVideoPlayer();
    // Forgets the engine (tests).
    static void resetVideoEngineForTesting();

    explicit BRMoviePlayerController(BRMoviePlayerViews& views);
    ~BRMoviePlayerController();
    BRMoviePlayerController(const BRMoviePlayerController&) = delete;
    BRMoviePlayerController& operator=(const BRMoviePlayerController&) = delete;

    // --- What the window gives it ---------------------------------------------------------
    void setPlayMoives(Models movies) { playMoives_ = std::move(movies); }
    const Models& playMoives() const { return playMoives_; }
    void setMovieIndex(int64_t index) { movieIndex_ = index; }
    int64_t movieIndex() const { return movieIndex_; }

    // The view loaded: keeps the display awake.
    void viewDidLoad();
    // The view is on screen (its bars and popups wired): plays the current item.
    void viewDidAppear();
    // The window closes: stops the session, writes the play records and detaches the engine.
    void windowWillClose();

    // --- Playing ---------------------------------------------------------------------------
    void play();
    void playFromHead();
    void openPlayer(const std::string& url, uint64_t seekTime, double position);
    float realPlaySpeed() const;
    void changePlayerStat();
    void centerBtnAction() { changePlayerStat(); }
    void seekBack();
    void seekForward();
    // True when the key was consumed.
    bool listenedKeyDownEvent(uint16_t keyCode);
    void mediaBegin(const std::string& path);
    void mediaEnd();
    void closePlayer();

    // --- Overlays --------------------------------------------------------------------------
    void showLoadingViewWithProgress(const std::string& progress);
    void hiddenLoadingView();
    void showPlayErrorView();
    void showBottomToastViewWithType(int64_t kind, const std::string& text, bool autoHide);
    void hideBottomToastView();

    // --- The control bar's callbacks -------------------------------------------------------
    void controlBarPlayOrPause();
    void controlBarResetAutoHide();
    // The user moved the progress slider to a fraction of the length.
    void controlBarProgressChanged(double fraction);
    void controlBarPrevious();
    void controlBarNext();
    void controlBarFullscreen();
    void controlBarClickVolume();
    void controlBarClickSpeed();
    void controlBarClickResolution();
    // The engine the bars read time and length from; nullptr before the first open.
    BRVideoEngine* readMediaInfo() const { return player_.get(); }

    // --- The overlay event view's callbacks ------------------------------------------------
    void overlayHideBars();

    // --- The popups' callbacks --------------------------------------------------------------
    void volumeProgressChanged(double sliderValue);
    void speedChanged(int64_t index);
    void resolutionChanged(int64_t type);

    // --- Transcoding session ---------------------------------------------------------------
    // Cancels the heartbeat and stops the session (clearing it at once); `done` gets the stop's
    // reply, or runs at once when no session runs.
    void stopHeardBeatWithComplate(TripleBlock done);
    void startHeart();
    void queryRealTimeTransformProgressWithVideoOffset(int64_t offset,
                                                       int64_t needShowTransformSuccess);
    void realQueryRealTimeTransformProgress();
    // The resolution offer behind the control bar's resolution button.
    void showResolutionOffer();
    // The resolution types a "m3u8Video" answer offers: each "profile" (0 taken as 1), then 0
    // unless present; [0] without a usable "supports". None when the data is not a dictionary.
    static std::optional<std::vector<int64_t>> resolutionListFromSupports(const json& data);

    // --- State ------------------------------------------------------------------------------
    BRVideoEngine* player() const { return player_.get(); }
    bool isLoading() const { return isLoading_; }
    bool playerHasError() const { return playerHasError_; }
    bool isPauseByUser() const { return isPauseByUser_; }
    bool playerHasAddObserver() const { return playerHasAddObserver_; }
    double speedType() const { return speedType_; }
    double volumeStep() const { return volumeStep_; }
    const std::string& tsSessionId() const { return tsSessionId_; }
    int64_t offsetTime() const { return offsetTime_; }
    int64_t needShowTransformSuccess() const { return needShowTransformSuccess_; }
    bool isAdvancePending() const { return advance_.isPending(); }
    bool isHeartbeatPending() const { return heartbeat_.isPending(); }
    bool isProgressPending() const { return progressQuery_.isPending(); }

  private:
    // A localised text, and one used as a format with one object placeholder.
    static std::string text(const std::string& key);
    static std::string textWith(const std::string& key, const std::string& object);
    const BRFileModel* currentItem() const;
    BRFileModel* currentItem();
    bool indexInList() const;
    void installStateObservation();
    void removeStateObservation();
    void engineStateChanged(int state);
    void engineTimeChanged();
    void runErrorPath();
    void advance();
    // After the stop in play(): opens the current item or starts its session.
    void playCurrentItem();
    void showResumeToast(uint64_t seekTime);
    void waitForSeekable(float position, uint64_t openGeneration, int attempt);
    void applyVolumeFraction(double fraction);
    // Transcoding (BRMoviePlayerControllerSession.cpp).
    void startTranscodingSession(BRFileModel& item);
    void handleProgressReply(int64_t code, const json& data);

    BRMoviePlayerViews& views_;
    std::shared_ptr<BRVideoEngine> player_;
    OVVLCVideoLogging logger_;
    double volumeStep_ = kVolumeStep;
    bool isLoading_ = false;
    bool playerHasAddObserver_ = false;
    std::string tsSessionId_;
    int64_t offsetTime_ = 0;
    int64_t needShowTransformSuccess_ = 0;
    double speedType_ = 1.0;
    bool playerHasError_ = false;
    bool isPauseByUser_ = false;
    Models playMoives_;
    int64_t movieIndex_ = 0;
    // The key monitor was removed by the error path; a replay puts it back.
    bool monitorRemovedByError_ = false;
    bool closed_ = false;
    // Each play() and the close start a new generation: a stop's or a start's reply that belongs
    // to an earlier one changes nothing (and a session it started is stopped at once).
    uint64_t playGeneration_ = 0;
    // Each open starts a new generation: a position wait of an earlier open gives up.
    uint64_t openGeneration_ = 0;

    dispatch::DelayedCallSlot advance_;
    dispatch::DelayedCallSlot toastHide_;
    dispatch::DelayedCallSlot heartbeat_;
    dispatch::DelayedCallSlot progressQuery_;
    Liveness liveness_;
};
