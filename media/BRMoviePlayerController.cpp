/*
 * Runs the playback cycle: play() detaches the state observer and stops a running session, then
 * playCurrentItem() chooses between a device session and openPlayer(), which loads the address
 * into the shared engine. The engine answers through callbacks: an unrequested pause or a clean
 * stop leads to advance(), which schedules the next play(), while a failed stop leads to
 * runErrorPath(). Generation counters and liveness tokens void replies and timers that outlive
 * their play, open or controller. A deliberate pause must set isPauseByUser_ first or run with the
 * state observer removed; otherwise it counts as the item's end.
 */
#include "media/BRMoviePlayerController.h"

#include "media/BRPlayRecordStore.h"
#include "media/CrossAssistTool.h"
#include "platform/NotificationCenter.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "shell/BRKeepWake.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The factory and the engine it made, shared by the controllers of the process and guarded by the
// mutex.
struct EngineSlot {
    std::mutex mutex;
    BRMoviePlayerController::EngineFactory factory;
    std::shared_ptr<BRVideoEngine> engine;
    // Set once the factory has been asked, so a factory that returned nothing is not asked again
    // until the reset. It stays false while no factory is set, which lets one be set later.
    bool tried = false;
};

// A function-local static is built on first use, so the slot exists even when it is reached during
// static initialisation.
EngineSlot& engineSlot() {
    static EngineSlot slot;
    return slot;
}

// The address to open for a local path: its file URL.
std::string fileUrl(const std::string& path) {
    // GLib returns null for a path it cannot convert, such as a relative one. The empty string
    // returned then makes openPlayer() leave without doing anything. The result belongs to the
    // caller, hence the g_free below.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string url(uri);
    g_free(uri);
    return url;
}

// The last path component of an address's path (query and fragment left out).
std::string lastComponentOfAddress(const std::string& url) {
    std::string path = url;
    // An address that does not parse is used whole as the path.
    if (GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        path = g_uri_get_path(uri);
        g_uri_unref(uri);
    }
    return CrossAssistTool::lastPathComponent(path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The process-wide engine

void BRMoviePlayerController::setVideoEngineFactory(EngineFactory factory) {
    std::lock_guard<std::mutex> lock(engineSlot().mutex);
    // Replaces the factory but leaves an engine already made, and the tried mark, as they are.
    engineSlot().factory = std::move(factory);
}

// The lock is held while the factory runs, so two first callers cannot make two engines. The mutex
// is not recursive, so the factory must not call back into this function.
std::shared_ptr<BRVideoEngine> BRMoviePlayerController::vlcVideoPlayer() {
    EngineSlot& slot = engineSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.engine && !slot.tried && slot.factory) {
        // Marked before the call, so a factory that throws counts as tried as well.
        slot.tried = true;
        slot.engine = slot.factory();
    }
    return slot.engine;
}

// Drops the slot's reference alone: a controller that has already opened a video keeps its engine
// alive through player_.
void BRMoviePlayerController::resetVideoEngineForTesting() {
    std::lock_guard<std::mutex> lock(engineSlot().mutex);
    engineSlot().engine.reset();
    engineSlot().tried = false;
}

// ---------------------------------------------------------------------------------------------

BRMoviePlayerController::BRMoviePlayerController(BRMoviePlayerViews& views) : views_(views) {}

BRMoviePlayerController::~BRMoviePlayerController() {
    // The player's reason to keep the display awake ends; a running transfer or an open camera
    // window keeps theirs.
    ZMFunctionTools::destoryComputerKeepWakeAssertionID(KeepWakeReason::VideoWindow);
    // The engine can outlive this controller, so the callbacks that capture it are taken off.
    // After windowWillClose() that is already done, and clearing them again could wipe those
    // another controller has since put on the shared engine.
    if (player_ && !closed_) {
        removeStateObservation();
        player_->setTimeObserver(nullptr);
        player_->setLogger(nullptr);
    }
}

std::string BRMoviePlayerController::text(const std::string& key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

std::string BRMoviePlayerController::textWith(const std::string& key, const std::string& object) {
    return ZMFunctionTools::formatWithObjects(text(key), {object});
}

// setMovieIndex() stores its value unchecked, so both ends are tested here. With an empty list no
// index passes.
bool BRMoviePlayerController::indexInList() const {
    return movieIndex_ >= 0 && movieIndex_ < static_cast<int64_t>(playMoives_.size());
}

// Points into playMoives_, so the result must not be kept across setPlayMoives(). Callers have to
// handle nullptr.
const BRFileModel* BRMoviePlayerController::currentItem() const {
    return indexInList() ? &playMoives_[static_cast<size_t>(movieIndex_)] : nullptr;
}

BRFileModel* BRMoviePlayerController::currentItem() {
    return indexInList() ? &playMoives_[static_cast<size_t>(movieIndex_)] : nullptr;
}

void BRMoviePlayerController::viewDidLoad() {
    // Balanced in the destructor, not in windowWillClose().
    ZMFunctionTools::computerKeepWake(KeepWakeReason::VideoWindow);
    volumeStep_ = kVolumeStep;
}

void BRMoviePlayerController::viewDidAppear() {
    // speedType_ holds an index into the speed choices, not a factor; index 1 is normal speed in
    // realPlaySpeed().
    speedType_ = 1.0;
    play();
}

// ---------------------------------------------------------------------------------------------
// Playing

void BRMoviePlayerController::play() {
    if (closed_) return;
    // Taken before the stop below, so that its reply can tell whether a newer play() or the close
    // came in between.
    const uint64_t generation = ++playGeneration_;
    playerHasError_ = false;
    for (auto popup : {BRMoviePlayerViews::Popup::Speed, BRMoviePlayerViews::Popup::Resolution,
                       BRMoviePlayerViews::Popup::Volume}) {
        if (views_.isPopupShown(popup)) views_.hidePopup(popup);
    }
    // Must come before the pause: a pause reported to engineStateChanged() could be taken for the
    // end of the item and move the list on.
    removeStateObservation();
    if (player_ && player_->isPlaying()) {
        isPauseByUser_ = true;
        player_->pause();
    }
    views_.setMediaProgressIsEnd(true);
    views_.setCenterButtonHidden(true);
    views_.updatePlaySpeedTitle(static_cast<int64_t>(speedType_));
    // A replay after the error path listens for the keys again.
    if (monitorRemovedByError_) {
        monitorRemovedByError_ = false;
        views_.installMonitor();
    }
    // The next item opens from the stop's reply, so the old session is dealt with before a new one
    // can start. Without a session the callback runs at once.
    stopHeardBeatWithComplate(
        [this, token = liveness_.token(), generation](int64_t, const json&, const std::string&) {
            // A later play() or the close took over meanwhile: this one is void.
            if (token.expired() || generation != playGeneration_) return;
            playCurrentItem();
        });
}

void BRMoviePlayerController::playCurrentItem() {
    BRFileModel* item = currentItem();
    if (!item) return;
    const bool stream = ZMFunctionTools::isStream(item->path);
    // A stream with a disk path and a non-zero resolution type is transcoded by the device. The
    // session code takes over from here, so neither the record lookup nor the direct open below
    // applies.
    if (stream && !item->diskPath.empty() && item->resolutionType != 0) {
        startTranscodingSession(*item);
        return;
    }
    views_.updateResolutionWithTitle(item->resolutionTypeString());
    uint64_t seekTime = 0;
    double position = 0;
    // A stream with a non-zero resolution type but no disk path starts without a record lookup.
    // Other items reaching this point look for one, and both values stay 0 when none is found.
    if (!(stream && item->diskPath.empty() && item->resolutionType != 0)) {
        auto& store = BRPlayRecordStore::sharePlayRecordHandle();
        if (auto record = store.acquirePlayRecordInfoWithFilePath(
                BRPlayRecordStore::savePathFromFileModel(*item))) {
            // The time is what the toast shows, while the position is what the engine is moved to.
            // A field that is not a number counts as 0, which turns off its part of the resume.
            seekTime =
                (*record)["recordTime"].is_number() ? (*record)["recordTime"].get<uint64_t>() : 0;
            position = (*record)["recordPosition"].is_number()
                           ? static_cast<double>((*record)["recordPosition"].get<float>())
                           : 0.0;
        }
    }
    openPlayer(stream ? item->path : fileUrl(item->path), seekTime, position);
}

void BRMoviePlayerController::playFromHead() {
    if (const BRFileModel* item = currentItem()) {
        // The record has to go before play(), because playCurrentItem() would otherwise find it
        // and resume a directly opened item in the middle.
        BRPlayRecordStore::sharePlayRecordHandle().removePlayRecordWithFilePath(
            BRPlayRecordStore::savePathFromFileModel(*item));
    }
    toastHide_.cancel();
    views_.hideBottomToast();
    play();
}

void BRMoviePlayerController::openPlayer(const std::string& url, uint64_t seekTime,
                                         double position) {
    if (url.empty() || closed_) return;
    const BRFileModel* item = currentItem();
    if (!item) return;
    // An item is refused when neither its type nor its name marks it as playable. This happens
    // before the loading view is shown, so nothing has to be undone.
    if (item->fileType != BRFileModel::Video && !CrossAssistTool::isSupportMovieType(item->name)) {
        NotificationCenter::defaultCenter().post(kPlaybackErrorNotification);
        return;
    }
    if (views_.hasPlayErrorView()) views_.removePlayErrorView();
    showLoadingViewWithProgress("");

    std::shared_ptr<BRVideoEngine> shared = vlcVideoPlayer();
    if (!shared) {
        // Without an engine nothing can play: say so as a failed load does.
        hiddenLoadingView();
        showPlayErrorView();
        return;
    }
    // Makes a waitForSeekable() chain from an earlier open give up, so an old position cannot be
    // applied to the new media.
    const uint64_t openGeneration = ++openGeneration_;
    // The first open takes the shared engine, attaches the video view and sets the logger and
    // stored volume. Later opens reuse these and just load new media.
    if (!player_) {
        player_ = shared;
        views_.attachVideoView();
        // Engine log lines go through logger_, which turns them into buffering progress. This is
        // what raises and drops the loading view while a video buffers.
        logger_.bufferingProgressB = [this, token = liveness_.token()](
                                         bool done, const std::string& progress) {
            // The token is tested before a member is touched, since the callback may arrive after
            // the controller is gone.
            if (token.expired()) return;
            if (done) {
                hiddenLoadingView();
            } else {
                showLoadingViewWithProgress(progress);
            }
        };
        player_->setLogger([this, token = liveness_.token()](const std::string& line) {
            if (!token.expired()) logger_.handleMessage(line);
        });
        player_->setTimeObserver([this, token = liveness_.token()] {
            if (!token.expired()) engineTimeChanged();
        });
        player_->setMedia(url);
        // The stored volume runs from 0 to 100 while the bar takes a fraction: 40 is shown as 0.4.
        const int volume = ZMFunctionTools::shareFunctionTools().volumeValue();
        player_->setVolume(volume);
        views_.updateVolumeProgress(volume / 100.0);
        views_.updateVolumeState(volume > 0);
        installStateObservation();
        showResumeToast(seekTime);
        player_->play();
    } else {
        installStateObservation();
        // Undoes the hiding done by runErrorPath(), so the picture returns on a replay after an
        // error.
        views_.setHolderHidden(false);
        player_->setMedia(url);
        player_->setTimeObserver([this, token = liveness_.token()] {
            if (!token.expired()) engineTimeChanged();
        });
        if (!player_->isPlaying()) player_->play();
        showResumeToast(seekTime);
    }
    // A position of 0 means there is nothing to resume, so no wait is started.
    if (position > 0) waitForSeekable(static_cast<float>(position), openGeneration, 1);
    // Set again on each open from speedType_, so a chosen speed carries over to the next item.
    player_->setRate(realPlaySpeed());
    mediaBegin(url);
}

void BRMoviePlayerController::showResumeToast(uint64_t seekTime) {
    if (seekTime == 0) return;
    showBottomToastViewWithType(
        BRMoviePlayerViews::kResumeToast,
        textWith("previous_play_location", ZMFunctionTools::formattedMediaTime(seekTime)), true);
}

// Polls until the media can be sought, since a position is of no use before that. Attempts count
// from 1 and the first check is immediate, so with 13 tries there are at most 12 waits of
// kSeekableInterval.
void BRMoviePlayerController::waitForSeekable(float position, uint64_t openGeneration,
                                              int attempt) {
    // A later open or the close has raised the counter, so this chain ends here.
    if (!player_ || openGeneration != openGeneration_) return;
    if (player_->isSeekable() || attempt >= kSeekableTries) {
        // Given whether or not the stream turned seekable in time.
        player_->setPosition(position);
        return;
    }
    dispatch::after(kSeekableInterval, liveness_.guard([this, position, openGeneration, attempt] {
        waitForSeekable(position, openGeneration, attempt + 1);
    }));
}

// Maps the index set by speedChanged() to a rate. The exact comparisons work because speedType_
// holds whole numbers. An index outside 0 to 4 plays at normal speed.
float BRMoviePlayerController::realPlaySpeed() const {
    if (speedType_ == 0) return 0.75f;
    if (speedType_ == 1) return 1.0f;
    if (speedType_ == 2) return 1.25f;
    // The entry reads "1.5x" and plays at that speed.
    if (speedType_ == 3) return 1.5f;
    if (speedType_ == 4) return 2.0f;
    return 1.0f;
}

void BRMoviePlayerController::changePlayerStat() {
    if (!player_) return;
    if (player_->isPlaying()) {
        // Set before pausing, so that the paused event is read as the user's and not as the end of
        // the item.
        isPauseByUser_ = true;
        player_->pause();
    } else {
        player_->play();
    }
}

void BRMoviePlayerController::seekBack() {
    if (!player_) return;
    // Pausing through changePlayerStat() marks the pause as deliberate, so the seek does not
    // trigger advance().
    if (player_->isPlaying()) changePlayerStat();
    const int64_t current = player_->time();
    // Steps back 5000 ms with a floor of 1: from 12000 it goes to 7000, from 5002 to 2 and from
    // 4000 to 1.
    player_->setTime(current < 5002 ? 1 : current - 5000);
    player_->play();
    views_.setCenterButtonHidden(true);
    views_.changePlayOrPauseImage(true);
}

void BRMoviePlayerController::seekForward() {
    if (!player_) return;
    if (player_->isPlaying()) changePlayerStat();
    const int64_t current = player_->time();
    const int64_t length = player_->length();
    // A step that would reach the end stops 3000 ms before it. With a length of 60000, 50000 goes
    // to 55000, while 56000 would give 61000 and goes to 57000 instead.
    player_->setTime(current + 5000 >= length ? length - 3000 : current + 5000);
    player_->play();
    views_.setCenterButtonHidden(true);
    views_.changePlayOrPauseImage(true);
}

bool BRMoviePlayerController::listenedKeyDownEvent(uint16_t keyCode) {
    if (!views_.isKeyWindow()) return false;
    switch (keyCode) {
        case kKeySpace:
            // While loading, the key is left unconsumed and the player untouched. The volume keys
            // below have no such check and work during loading too.
            if (isLoading_) return false;
            changePlayerStat();
            return true;
        case kKeyLeft:
            if (isLoading_) return false;
            seekBack();
            return true;
        case kKeyRight:
            if (isLoading_) return false;
            seekForward();
            return true;
        case kKeyDown:
        case kKeyUp: {
            // Consumed even without a player, though nothing changes.
            if (!player_) return true;
            double v = player_->volume() / 100.0 + (keyCode == kKeyUp ? volumeStep_ : -volumeStep_);
            // The clamp keeps a step within range: 98 plus a step gives 1.03 and becomes 1.0, and
            // 3 minus a step gives -0.02 and becomes 0.
            applyVolumeFraction(std::clamp(v, 0.0, 1.0));
            return true;
        }
        default:
            return false;
    }
}

// Needs a player and a fraction from 0 to 1; the caller checks both. The volume is also handed to
// the shared tools, from which openPlayer() reads it on a controller's first open.
void BRMoviePlayerController::applyVolumeFraction(double fraction) {
    const int volume = static_cast<int>(100 * fraction);
    player_->setVolume(volume);
    ZMFunctionTools::shareFunctionTools().setVolumeValue(volume);
    views_.updateVolumeProgress(fraction);
    views_.updateVolumeState(fraction > 0);
}

// Runs on each successful open, also when the list moves on without a mediaEnd() in between.
// Listeners may therefore see several begin notifications before one end.
void BRMoviePlayerController::mediaBegin(const std::string& path) {
    BRKeepWake::shareManager().setKeepWake(true);
    NotificationCenter::defaultCenter().post(
        kMediaPlayerBeginNotification,
        json{{kMediaPlayerFilenameKey, lastComponentOfAddress(path)}});
}

void BRMoviePlayerController::mediaEnd() {
    BRKeepWake::shareManager().setKeepWake(false);
    NotificationCenter::defaultCenter().post(kMediaPlayerEndNotification);
}

// Leaves player_ set, so windowWillClose() can still stop the engine afterwards. The caller
// removes the state observer first, which keeps this pause from being reported.
void BRMoviePlayerController::closePlayer() {
    if (!player_) return;
    player_->setTimeObserver(nullptr);
    if (player_->isPlaying()) {
        isPauseByUser_ = true;
        player_->pause();
    }
    views_.detachVideoView();
}

// ---------------------------------------------------------------------------------------------
// Engine events

void BRMoviePlayerController::installStateObservation() {
    // The flag makes a repeated install harmless, and openPlayer() relies on it being cleared by
    // play() to register anew.
    if (playerHasAddObserver_ || !player_) return;
    playerHasAddObserver_ = true;
    player_->setStateObserver([this, token = liveness_.token()](int state) {
        if (!token.expired()) engineStateChanged(state);
    });
}

void BRMoviePlayerController::removeStateObservation() {
    if (!playerHasAddObserver_) return;
    playerHasAddObserver_ = false;
    if (player_) player_->setStateObserver(nullptr);
}

void BRMoviePlayerController::engineStateChanged(int state) {
    switch (state) {
        // Just noted here; the stopped event that follows decides what to do. play() clears the
        // mark.
        case kEngineError:
            playerHasError_ = true;
            break;
        case kEnginePlaying:
            hiddenLoadingView();
            if (const BRFileModel* item = currentItem()) views_.setTitleStr(item->name);
            views_.setCenterButtonHidden(true);
            views_.changePlayOrPauseImage(true);
            break;
        case kEnginePaused:
            hiddenLoadingView();
            views_.setCenterButtonHidden(false);
            views_.changePlayOrPauseImage(false);
            // The mark covers one pause and is used up here. A paused event without it is taken as
            // the item having run out, and the list moves on.
            if (isPauseByUser_) {
                isPauseByUser_ = false;
                break;
            }
            advance();
            break;
        case kEngineStopped: {
            if (playMoives_.empty()) break;
            // Without a usable network only a stream fails; a local file plays on regardless.
            const BRFileModel* item = currentItem();
            const bool stream = item && ZMFunctionTools::isStream(item->path);
            const int64_t network = ZMDeviceManager::shareDeviceManager().networkStatus();
            // Network states 0 and 1 count as unusable. A stop caused by an engine error takes the
            // error path for local files too.
            if (playerHasError_ || (stream && (network == 0 || network == 1))) {
                runErrorPath();
            } else {
                advance();
            }
            break;
        }
        default:
            break;
    }
}

void BRMoviePlayerController::runErrorPath() {
    hiddenLoadingView();
    // Done before the pause below, so that it does not come back as a paused event and start the
    // next item over the error view.
    removeStateObservation();
    if (player_) {
        isPauseByUser_ = true;
        player_->pause();
        views_.setHolderHidden(true);
    }
    mediaEnd();
    views_.removeMonitor();
    // Tells play() to install the key monitor again, as the error path has taken it away.
    monitorRemovedByError_ = true;
    showPlayErrorView();
}

void BRMoviePlayerController::advance() {
    if (const BRFileModel* item = currentItem()) {
        // Played to its end: next time it starts from the beginning.
        BRPlayRecordStore::sharePlayRecordHandle().removePlayRecordWithFilePath(
            BRPlayRecordStore::savePathFromFileModel(*item));
    }
    const int64_t last = static_cast<int64_t>(playMoives_.size()) - 1;
    // Wraps at the end: in a list of three, index 1 goes to 2 and 2 goes to 0. A single item
    // repeats, and an empty list gives 0.
    movieIndex_ = movieIndex_ >= last ? 0 : movieIndex_ + 1;
    // The delay also means play(), which removes the state observer, does not run inside that
    // observer's own call. The slot lets windowWillClose() cancel the move.
    advance_.schedule(kAdvanceDelay, liveness_.guard([this] { play(); }));
}

void BRMoviePlayerController::engineTimeChanged() {
    views_.setMediaProgressIsEnd(false);
    const BRFileModel* item = currentItem();
    if (!player_ || !item) return;
    const int64_t length = player_->length();
    // The length may not be known yet, and without it the remaining time means nothing.
    if (length <= 0) return;
    const int32_t remaining = static_cast<int32_t>(length - player_->time());
    auto& store = BRPlayRecordStore::sharePlayRecordHandle();
    const std::string recordPath = BRPlayRecordStore::savePathFromFileModel(*item);
    // The record is dropped within the last second, so a finished video does not resume at its
    // end. With a length of 60000, a time of 58999 is saved and 59000 removes the record.
    if (remaining > 1000) {
        store.savePlayRecordToMemory(static_cast<uint64_t>(player_->time()), player_->position(),
                                     recordPath);
    } else {
        store.removePlayRecordWithFilePath(recordPath);
    }
}

// ---------------------------------------------------------------------------------------------
// Closing

void BRMoviePlayerController::windowWillClose() {
    if (closed_) return;
    // Set before the teardown, so that a play() or openPlayer() arriving from here on returns at
    // once.
    closed_ = true;
    // Whatever a pending stop or start answers later belongs to no one now.
    ++playGeneration_;
    ++openGeneration_;
    advance_.cancel();
    stopHeardBeatWithComplate(nullptr);
    progressQuery_.cancel();
    // engineTimeChanged() keeps records in memory, so without this call the latest positions would
    // not be written at the close.
    BRPlayRecordStore::sharePlayRecordHandle().realSaveAllRecord();
    if (player_) {
        // Has to precede closePlayer(), whose pause could otherwise schedule the next item after
        // the cancel above.
        removeStateObservation();
        closePlayer();
        player_->stop(nullptr);
        player_->setLogger(nullptr);
        mediaEnd();
    }
    views_.setCenterButtonHidden(true);
    views_.removeMonitor();
}
