/*
 * Drives the music window by joining the control bar, playlist panel, volume popup and key overlay
 * to one audio engine that outlives the window in ZMFunctionTools. A track starts in play(), which
 * marks the item at musicIndex_ and hands its address to openPlayer(); the engine's states then
 * come back through playerStateChanged(), where a normal end goes through moveInList() to play()
 * again. The list, musicIndex_ and the isSelected and isPlaying flags of the items are shared by
 * these steps, so the index has to be right before play() is called. player_ is null until the
 * first successful open and again after releaseEngine(), and a later open then claims the engine
 * afresh. Cover answers arrive late and are matched to their track by a request number.
 */
#include "media/BRMusicController.h"

#include "media/CrossAssistTool.h"
#include "media/OVVLCAudioLogging.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMWebImageDownloader.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace {

using Bytes = std::vector<uint8_t>;
using json = nlohmann::ordered_json;

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// The cast lets one comparison reject both ends: an index of -1 becomes a huge unsigned number and
// fails against the size, as does a missing list.
bool inside(int64_t index, const BRSharedMusicList& list) {
    return list && static_cast<uint64_t>(index) < list->size();
}

// Each controller that takes the shared engine claims it anew. A stop queued when a controller
// let go of the engine runs only while no controller has claimed it since, so it cannot stop the
// next window's track.
uint64_t& engineClaim() {
    // One counter for the whole process, returned by reference so that openPlayer() can raise it
    // and closePlayer() can read it.
    static uint64_t claim = 0;
    return claim;
}

// A volume fraction as whole percent, truncated: 0.25 gives 25 (not 24 from 24.999…).
int percentOf(double fraction) {
    return static_cast<int>(std::trunc(fraction * 100.0 + 1e-9));
}

}  // namespace

// A null overlay is replaced by a new one before wireParts() runs, because the wiring dereferences
// it.
BRMusicController::BRMusicController(std::shared_ptr<BRListenMouseModel> overlay)
    : listenMouseView_(overlay ? std::move(overlay) : BRListenMouseModel::create()) {
    randomSource = [] { return g_random_int(); };
    wireParts();
}

// After windowWillClose() player_ is already null, so the engine is not released and the end
// notification not posted a second time.
BRMusicController::~BRMusicController() {
    if (firstPlay_) firstPlay_->cancel();
    if (player_) releaseEngine();
}

// The stored mode as moveInList() reads it: 0 goes through the list in order, 1 repeats a track
// that ended but still steps on a user's press, 2 draws at random.
int64_t BRMusicController::storedPlayModel() {
    return UserDefaults::standardUserDefaults().integerForKey(kPlayModelKey);
}

// Null without a list, with an index outside it, or when the slot itself holds null, so callers
// test the result.
BRMusicItem BRMusicController::currentItem() const {
    return inside(musicIndex_, playMusics_) ? (*playMusics_)[static_cast<size_t>(musicIndex_)]
                                            : nullptr;
}

uint32_t BRMusicController::drawRandom() {
    return randomSource ? randomSource() : g_random_int();
}

// ---------------------------------------------------------------------------
// Parts and their callbacks

void BRMusicController::wireParts() {
    // Control bar.
    playControlBar_.playOrPauseBlock = liveness_.guard([this] {
        // There is no engine before the first open, and a press while the track is still buffering
        // is dropped.
        if (!player_ || isLoading_) return;
        changePlayerStat();
        listenMouseView_->resetListen();
    });
    playControlBar_.playProgressChangedBlock =
        liveness_.guard([this](BRMusicPlayerControlBarModel& bar, double fraction) {
            if (!player_ || isLoading_) return;
            listenMouseView_->resetListen();
            // The bar reports a fraction of the track: 0.5 of a length of 240000 seeks to 120000.
            player_->setTime(
                static_cast<int64_t>(fraction * static_cast<double>(player_->mediaLength())));
            // Seeking in a paused track also resumes it. The image, the cover and the item's flag
            // are set here because this path does not go through changePlayerStat().
            if (!player_->isPlaying()) {
                player_->play();
                bar.updatePlayerState(true);
                turntable_.startCoverRotation();
                if (auto item = currentItem()) item->isPlaying = true;
                reloadPanelIfShown();
            }
        });
    // The controller keeps ownership of the engine. The pointer is null before the first open and
    // after a release, so it is fetched anew for each reading.
    playControlBar_.readMediaInfoBlock = [this]() -> BRAudioEngine* { return player_.get(); };
    playControlBar_.proviousMusicBlock = liveness_.guard([this] {
        if (isLoading_) return;
        playPreviousControlByUser(true);
        listenMouseView_->resetListen();
    });
    playControlBar_.nextMusicBlock = liveness_.guard([this] {
        if (isLoading_) return;
        playNextControlByUser(true);
        listenMouseView_->resetListen();
    });
    playControlBar_.playModelChangeBlock =
        liveness_.guard([this](BRMusicPlayerControlBarModel& bar) {
            // Cycles 0, 1, 2 and back to 0; a stored value above 2 also lands on 0.
            playModel_ = playModel_ + 1 > 2 ? 0 : playModel_ + 1;
            bar.updatePlayModel(playModel_);
            listenMouseView_->resetListen();
            // Storing the mode is what makes it take effect: moveInList() reads the stored value,
            // not playModel_.
            UserDefaults::standardUserDefaults().setObject(kPlayModelKey, playModel_);
        });
    playControlBar_.showMusicListBlock = liveness_.guard([this] {
        if (musicListBar_.isHidden()) {
            musicListBar_.showWithAnimation(true);
        } else {
            musicListBar_.hiddenWithAnimation(true);
        }
    });
    playControlBar_.clickVolumeBlock = liveness_.guard([this] {
        if (musicVolumeBar_.isHidden()) {
            musicVolumeBar_.showVolumeBar();
        } else {
            musicVolumeBar_.hiddenVolumeBar();
        }
    });

    // Volume popup.
    musicVolumeBar_.volumeProgressChangedBlock =
        liveness_.guard([this](double value) { setVolumeFraction(value / 100.0); });

    // Overlay: keys; the music window's bars never hide.
    listenMouseView_->keyDownBlock = [this, alive = liveness_.token()](uint16_t code) {
        // This callback has to return a value, so it checks the token itself; false reports the
        // key as not handled.
        if (alive.expired()) return false;
        return listenedKeyDownEvent(code);
    };
    listenMouseView_->hideBarBlock = [] {};
    listenMouseView_->showBarBlock = [] {};

    // Playlist panel.
    musicListBar_.controlMusicBlock = liveness_.guard([this](const BRMusicItem& item) {
        // A click on the current row pauses or resumes it instead of starting the track over.
        if (item && item == currentItem()) {
            if (player_ && !isLoading_) {
                changePlayerStat();
                listenMouseView_->resetListen();
            }
            return;
        }
        if (!playMusics_) return;
        // The row is found by object identity, not by name or path, so two items for the same file
        // stay distinct. A row whose item has left the list is ignored.
        auto found = std::find(playMusics_->begin(), playMusics_->end(), item);
        if (found == playMusics_->end()) return;
        musicIndex_ = found - playMusics_->begin();
        play();
    });
    // Held by shared pointer because the panel's reload callback clears it later, possibly after
    // deleteMusic() has returned.
    auto busy = std::make_shared<bool>(false);
    musicListBar_.deleteMusicBlock =
        liveness_.guard([this, busy](const BRMusicItem& item, size_t) { deleteMusic(item, busy); });
    musicListBar_.cleanMusicListBlock = liveness_.guard([this] { cleanMusicList(); });
}

// ---------------------------------------------------------------------------
// What the window controller calls

void BRMusicController::viewDidLoad() {
    playModel_ = storedPlayModel();
    playControlBar_.updatePlayModel(playModel_);
    listenMouseView_->startListenForMusicWindow();
    volumeStep_ = kVolumeStep;
    turntable_.createLayerOnCoverDeskView();
    // The handle is kept so that closing or destroying the window can cancel the start. The list
    // and index must be set by the time it fires, or play() returns without doing anything.
    firstPlay_ = dispatch::after(kFirstPlayDelay, liveness_.guard([this] { play(); }));
}

void BRMusicController::setPlayMusics(BRSharedMusicList list) {
    // Compares the pointers, not the contents: passing the same list again after changing it in
    // place does nothing here.
    if (list == playMusics_) return;
    playMusics_ = std::move(list);
    if (playMusics_ && !playMusics_->empty()) {
        // musicIndex_ is not touched here, and the thumbnail request looks at the item it points
        // to.
        acquireThumbImgPath();
    } else {
        playTitleBar_.updateTitleWithString(localized("play_failed_check_network"));
    }
    musicListBar_.initMusicList(playMusics_);
}

void BRMusicController::acquireThumbImgPath() {
    const BRMusicItem current = currentItem();
    // The current item decides for the whole list: if it is not a stream with a device path, no
    // thumbnails are requested. Its isSecretFile flag also goes with the request for all paths.
    if (!current || !ZMFunctionTools::isStream(current->path) || current->diskPath.empty()) return;
    json paths = json::array();
    for (const BRMusicItem& item : *playMusics_) {
        if (item && !item->diskPath.empty()) paths.push_back(item->diskPath);
    }
    // The captured pointer keeps the list alive until the answer comes and identifies which list
    // was asked about.
    const BRSharedMusicList list = playMusics_;
    ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(
        paths, 4, current->isSecretFile, liveness_.guard([this, list](const json& answer) {
            // The addresses belong to the list they were asked for; another list has its own.
            if (!answer.is_object() || answer.empty() || list != playMusics_) return;
            for (const BRMusicItem& item : *list) {
                if (!item || item->diskPath.empty()) continue;
                // An item the answer leaves out gets an empty address, which also clears one from
                // an earlier answer.
                auto found = answer.find(item->diskPath);
                item->thumbImgPath = found != answer.end() && found->is_string()
                                         ? found->get<std::string>()
                                         : std::string();
            }
            reloadPanelIfShown();
        }));
}

void BRMusicController::play() {
    if (!inside(musicIndex_, playMusics_)) return;
    // Cleared for every track; left set by an earlier failure, it would make the normal end of
    // this track count as an error.
    playerHasError_ = false;
    // The item is marked as playing before the engine confirms it, so the panel reacts at once.
    markCurrent(true);
    reloadPanelIfShown();
    if (player_ && player_->isPlaying()) player_->pause();
    playControlBar_.updateMediaProgressIsEnd(true);
    playTitleBar_.updateTitleWithString(std::string());
    const BRMusicItem item = currentItem();
    openPlayer(ZMFunctionTools::isStream(item->path) ? BRAudioEngine::Location::network(item->path)
                                                     : BRAudioEngine::Location::file(item->path));
}

// Only the first selected item is cleared, which is enough as long as at most one is selected at a
// time. With playing false the track stays selected but shows as paused.
void BRMusicController::markCurrent(bool playing) {
    if (playMusics_) {
        auto selected =
            std::find_if(playMusics_->begin(), playMusics_->end(),
                         [](const BRMusicItem& item) { return item && item->isSelected; });
        if (selected != playMusics_->end()) {
            (*selected)->isSelected = false;
            (*selected)->isPlaying = false;
        }
    }
    if (auto item = currentItem()) {
        item->isSelected = true;
        item->isPlaying = playing;
    }
}

void BRMusicController::reloadPanelIfShown() {
    if (!musicListBar_.isHidden()) musicListBar_.reloadDataComplateB(nullptr);
}

void BRMusicController::openPlayer(const BRAudioEngine::Location& location) {
    console::writeLine("music open: " + location.text);
    if (location.empty()) return;
    const BRMusicItem item = currentItem();
    if (!item) return;
    // Either test is enough: an item typed as music passes whatever its name, and another type
    // passes if its name is supported.
    if (item->fileType != BRFileModel::Music && !CrossAssistTool::isSupportMusicType(item->name)) {
        playTitleBar_.updateTitleWithString(localized("file_not_support_view_current"));
        return;
    }
    updateCoverImageWithFile(item);

    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    // The engine is made once and kept for later windows. Making it can fail, hence the second
    // test.
    if (!tools.vlcAudioPlayer()) tools.setVlcAudioPlayer(BRAudioEngine::make());
    if (!tools.vlcAudioPlayer()) {
        // No engine could be made (no sound system or plug-ins): the track fails as any other.
        playerHasError_ = true;
        // Enters the Stopped handling directly; with playerHasError_ set it takes the failure
        // branch and does not move on to the next track.
        playerStateChanged(BRAudioEngine::State::Stopped);
        return;
    }
    // Recorded before playback starts, since the Stopped handling uses it to decide whether the
    // network state matters.
    openedStream_ = location.kind == BRAudioEngine::Location::Kind::Network;

    if (!player_) {
        // First open of this window: its own logger, the engine claimed, the delegate set.
        auto logger = OVVLCAudioLogging::create();
        logger->setBufferingProgressB(liveness_.guard([this](bool done, const std::string&) {
            if (isLoading_ != !done) isLoading_ = !done;
        }));
        player_ = tools.vlcAudioPlayer();
        // Raising the claim cancels a stop still queued by the controller that held the engine
        // before.
        ++engineClaim();
        player_->setLogger(logger);
        player_->setTimeChangedDelegate(
            liveness_.guard([this] { playControlBar_.updateMediaProgressIsEnd(false); }));
        // Registered before play() so that the first state changes of this track are seen.
        registerStateObserver();
        player_->setMedia(location, {"--no-keychain"});
        player_->play();
        player_->setAudioPassthrough(true);
        // The volume last chosen is applied, then read back, so the slider shows what the engine
        // reports: 35 becomes 0.35.
        player_->setVolume(tools.volumeValue());
        const double volume = player_->volume() / 100.0;
        musicVolumeBar_.updateVolumeProgress(volume);
        playControlBar_.updateVolumeState(volume > 0);
        mediaBegin(location.path());
        return;
    }
    // Does nothing while the observer from the first open is still registered.
    registerStateObserver();
    player_->setMedia(location, {});
    player_->setTimeChangedDelegate(
        liveness_.guard([this] { playControlBar_.updateMediaProgressIsEnd(false); }));
    player_->play();
    mediaBegin(location.path());
}

void BRMusicController::mediaBegin(const std::string& path) {
    json info = json::object();
    // The empty path is handled apart because g_path_get_basename would return "." for it. For
    // "/music/a.mp3" the name is "a.mp3"; the returned string is owned here and must be freed.
    gchar* base = path.empty() ? nullptr : g_path_get_basename(path.c_str());
    info[kMediaPlayerFilenameKey] = base ? base : "";
    g_free(base);
    NotificationCenter::defaultCenter().post(kMediaPlayerBeginNotification, info);
}

// Posted when the engine is let go, not between tracks, so several begin notifications can precede
// one end.
void BRMusicController::mediaEnd() {
    NotificationCenter::defaultCenter().post(kMediaPlayerEndNotification);
}

void BRMusicController::registerStateObserver() {
    // One observer serves all tracks of this claim. A second one would handle each Stopped twice
    // and skip a track.
    if (playerHasAddObserver_ || !player_) return;
    playerHasAddObserver_ = true;
    stateObserver_ = player_->addStateObserver(
        liveness_.guard([this](BRAudioEngine::State state) { playerStateChanged(state); }));
}

void BRMusicController::playerStateChanged(BRAudioEngine::State state) {
    using State = BRAudioEngine::State;
    switch (state) {
        case State::Stopped: {
            const int64_t network = ZMDeviceManager::shareDeviceManager().networkStatus();
            // The network matters only to a stream; a local file plays without one.
            const bool offline = openedStream_ && (network == 0 || network == 1);
            // Stopped alone does not tell an end from a failure. It counts as a failure after an
            // error, when a stream has lost its network, or when the media has no length;
            // otherwise the track has finished.
            const bool failed =
                playerHasError_ || offline || !player_ || player_->mediaLength() <= 0;
            if (!failed) {
                NotificationCenter::defaultCenter().post(kBRMusicPlaybackEndedNotification);
                // Passing false lets mode 1 repeat the track instead of stepping on.
                playNextControlByUser(false);
                return;
            }
            NotificationCenter::defaultCenter().post(kBRMusicPlaybackErrorNotification);
            playControlBar_.updatePlayerState(false);
            turntable_.stopCoverRotationWithRestoreDefaultState(true);
            if (auto item = currentItem()) {
                playTitleBar_.updateTitleWithString(ZMFunctionTools::formatWithObjects(
                    "%@(%@)", {item->name, localized("music_play_fail")}));
            }
            return;
        }
        case State::Error:
            // Only remembered here; the title and cover change when Stopped arrives and finds the
            // flag.
            playerHasError_ = true;
            return;
        case State::Playing:
            // play() blanked the title, so the name appears only once the track really plays.
            if (auto item = currentItem()) playTitleBar_.updateTitleWithString(item->name);
            playControlBar_.updatePlayerState(true);
            turntable_.startCoverRotation();
            return;
        case State::Paused:
            playControlBar_.updatePlayerState(false);
            turntable_.stopCoverRotationWithRestoreDefaultState(false);
            return;
        case State::Other:
            return;
    }
}

void BRMusicController::changePlayerStat() {
    if (!player_) return;
    // Read once before the call, because the flags below must describe the change just requested,
    // whatever the engine reports right afterwards.
    const bool wasPlaying = player_->isPlaying();
    if (wasPlaying) {
        player_->pause();
    } else {
        player_->play();
    }
    markCurrent(!wasPlaying);
    reloadPanelIfShown();
}

void BRMusicController::playNextControlByUser(bool byUser) {
    moveInList(true, byUser);
}

void BRMusicController::playPreviousControlByUser(bool byUser) {
    moveInList(false, byUser);
}

void BRMusicController::moveInList(bool forward, bool byUser) {
    if (!playMusics_ || playMusics_->empty()) return;
    const int64_t mode = storedPlayModel();
    const int64_t count = static_cast<int64_t>(playMusics_->size());
    // Must happen while musicIndex_ still points at the track being left.
    if (auto item = currentItem()) {
        item->isSelected = false;
        item->isPlaying = false;
    }
    if (mode == 0 || (mode == 1 && byUser)) {
        if (forward) {
            // The list wraps at both ends: with three tracks, forward from 2 gives 0 and back from
            // 0 gives 2.
            musicIndex_ = musicIndex_ + 1 > count - 1 ? 0 : musicIndex_ + 1;
        } else {
            musicIndex_ = musicIndex_ - 1 < 0 ? count - 1 : musicIndex_ - 1;
        }
    } else if (mode == 2) {
        // A draw of 17 among five tracks gives index 2. The current track is drawn again, except
        // in a list of one, where the loop could never end; a replaced randomSource therefore has
        // to vary its values. Direction plays no part, so going back does not return to the track
        // heard before.
        int64_t draw = drawRandom() % static_cast<uint64_t>(count);
        while (count > 1 && draw == musicIndex_) draw = drawRandom() % static_cast<uint64_t>(count);
        musicIndex_ = draw;
    }
    // Any other mode (repeat one at the end of a track) plays the same track again.
    play();
}

// ---------------------------------------------------------------------------
// Keys, clicks and volume

bool BRMusicController::listenedKeyDownEvent(uint16_t keyCode) {
    // Without an isKeyWindow callback no key is handled. False means the key was not used here,
    // which is also the answer for play and track keys during loading; the volume keys work even
    // then.
    if (!isKeyWindow || !isKeyWindow()) return false;
    switch (keyCode) {
        case BRListenMouseModel::kKeySpace:
            if (isLoading_) return false;
            changePlayerStat();
            return true;
        case BRListenMouseModel::kKeyLeft:
            if (isLoading_) return false;
            playPreviousControlByUser(true);
            return true;
        case BRListenMouseModel::kKeyRight:
            if (isLoading_) return false;
            playNextControlByUser(true);
            return true;
        case BRListenMouseModel::kKeyDown:
            changeVolumeBy(-volumeStep_);
            return true;
        case BRListenMouseModel::kKeyUp:
            changeVolumeBy(volumeStep_);
            return true;
        default:
            return false;
    }
}

void BRMusicController::changeVolumeBy(double step) {
    const double current = player_ ? player_->volume() / 100.0 : 0.0;
    // Starts from the engine's own volume, or 0 without one. At 95 a step of 0.1 gives 1.05, which
    // is held to 1.0 and set as 100.
    const double fraction = std::clamp(current + step, 0.0, 1.0);
    const int volume = percentOf(fraction);
    // Stored even without an engine, so the next first open starts at this volume.
    ZMFunctionTools::shareFunctionTools().setVolumeValue(volume);
    if (player_) player_->setVolume(volume);
    musicVolumeBar_.updateVolumeProgress(fraction);
    playControlBar_.updateVolumeState(fraction > 0);
}

// Called from the popup's slider, whose 0 to 100 is divided by 100 first. The slider is not
// updated from here, unlike in changeVolumeBy(), as it is already where the user put it.
void BRMusicController::setVolumeFraction(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int volume = percentOf(fraction);
    if (player_) player_->setVolume(volume);
    ZMFunctionTools::shareFunctionTools().setVolumeValue(volume);
    playControlBar_.updateVolumeState(fraction > 0);
}

void BRMusicController::oneClicked(double x, double y, const ClickFrames& frames) {
    // Clicks on the control bar leave the panel open because the bar has the button that toggles
    // it; hiding it here as well could make that button show it again.
    if (!musicListBar_.isHidden() && !frames.musicListBar.contains(x, y) &&
        !frames.playControlBar.contains(x, y)) {
        musicListBar_.hiddenWithAnimation(true);
    }
    if (!musicVolumeBar_.isHidden()) {
        // The popup counts 25 points further down, over the gap to the button that opened it.
        ZMRect popup = frames.musicVolumeBar;
        // Changes a local copy only: a popup 150 high is tested as 175 high.
        popup.height += 25;
        if (!popup.contains(x, y)) musicVolumeBar_.hiddenVolumeBar();
    }
}

// ---------------------------------------------------------------------------
// Covers

void BRMusicController::setDefaultCovers() {
    // Makes any cover request still under way outdated, so a late answer cannot replace the
    // default picture.
    ++coverRequest_;
    turntable_.setDefaultCoverImages();
}

// Null data means that no cover was found or that its download failed.
void BRMusicController::setCoverImage(uint64_t request, std::shared_ptr<const Bytes> data) {
    // Only the cover of the track still current counts.
    if (request != coverRequest_) return;
    turntable_.setCoverImage(std::move(data));
}

void BRMusicController::updateCoverImageWithFile(const BRMusicItem& item) {
    // Raised before any branch, so even a track without a device path outdates earlier requests.
    // If track A got 7 and track B then 8, A's answer carries 7 and is dropped.
    const uint64_t request = ++coverRequest_;
    if (item->diskPath.empty()) return turntable_.setDefaultCoverImages();
    if (!ZMFunctionTools::isStream(item->path)) {
        // A local copy of a device file: its own artwork.
        ZMFunctionTools::shareFunctionTools().acquireLocalFileThumbImgInBackground(
            item->path, true, liveness_.guard([this, request](std::shared_ptr<const Bytes> data) {
                setCoverImage(request, std::move(data));
            }));
        return;
    }
    const std::string diskPath = item->diskPath;
    ZMFunctionTools::acquireFileHttpPathsWithOriginPaths(
        json::array({diskPath}), 4, item->isSecretFile,
        liveness_.guard([this, request, diskPath](const json& answer) {
            // Checked before the download to spare fetching a picture for a track already left;
            // setCoverImage() checks again once it has arrived.
            if (request != coverRequest_) return;
            // An answer that is not an object yields the end iterator and so counts as no address.
            auto found = answer.is_object() ? answer.find(diskPath) : answer.end();
            if (found == answer.end() || !found->is_string())
                return setCoverImage(request, nullptr);
            ZMWebImageDownloader::webImageDownloader()->downloadImageWithURL(
                found->get<std::string>(),
                liveness_.guard([this, request](const Bytes& data, const std::string& error, bool) {
                    setCoverImage(request, error.empty() && !data.empty()
                                               ? std::make_shared<const Bytes>(data)
                                               : nullptr);
                }));
        }));
}

// ---------------------------------------------------------------------------
// Deleting, clearing, letting go of the engine

void BRMusicController::deleteMusic(const BRMusicItem& item, const std::shared_ptr<bool>& busy) {
    if (*busy) {
        console::writeLine("music list: a delete is still being applied; this one is ignored");
        return;
    }
    *busy = true;
    // The flag is lowered on every early return too, or later deletes would all be ignored.
    if (!playMusics_) {
        *busy = false;
        return;
    }
    auto found = std::find(playMusics_->begin(), playMusics_->end(), item);
    if (found == playMusics_->end()) {
        *busy = false;
        return;
    }
    // Position and currency are taken before the erase, which invalidates the iterator and moves
    // the next track into the current slot.
    const int64_t index = found - playMusics_->begin();
    const bool current = item == currentItem();
    playMusics_->erase(found);
    // Handed to the panel's reload, so the flag stays up until the panel reports it is done.
    auto release = [busy] { *busy = false; };
    if (!current) {
        // Keeps the index on the same track: with 4 playing, deleting 1 moves it to 3. The engine
        // plays on undisturbed.
        if (index < musicIndex_) --musicIndex_;
        musicListBar_.reloadDataComplateB(release);
        return;
    }
    if (!playMusics_->empty()) {
        const int64_t last = static_cast<int64_t>(playMusics_->size()) - 1;
        // The next track has slid into the freed slot, so the index usually stays. After deleting
        // the last of three, index 2 exceeds the new last index 1 and becomes 1.
        if (musicIndex_ > last) musicIndex_ = last;
        musicListBar_.reloadDataComplateB(release);
        play();
        return;
    }
    // The list is now empty: the window returns to its state before the first open, and no reload
    // is needed to lower the flag.
    musicIndex_ = 0;
    if (player_) releaseEngine();
    setDefaultCovers();
    playTitleBar_.updateTitleWithString(std::string(" "));
    turntable_.stopCoverRotationWithRestoreDefaultState(true);
    musicListBar_.cleanMusicList();
    playControlBar_.updateMediaProgressIsEnd(true);
    *busy = false;
}

void BRMusicController::cleanMusicList() {
    // Empties the shared list in place, so whoever else holds it sees it empty too.
    if (playMusics_) playMusics_->clear();
    musicIndex_ = 0;
    if (player_) releaseEngine();
    turntable_.stopCoverRotationWithRestoreDefaultState(true);
    musicListBar_.cleanMusicList();
    playControlBar_.updateMediaProgressIsEnd(true);
    setDefaultCovers();
    playTitleBar_.updateTitleWithString(std::string(" "));
}

void BRMusicController::releaseEngine() {
    // The observer goes first: otherwise the queued stop could arrive as the end of a track and
    // start the next one.
    if (playerHasAddObserver_) {
        playerHasAddObserver_ = false;
        if (player_) player_->removeStateObserver(stateObserver_);
    }
    closePlayer();
    mediaEnd();
    // Drops only this controller's reference, and comes last because closePlayer() still needs it.
    player_.reset();
}

void BRMusicController::closePlayer() {
    if (!player_) return;
    player_->setTimeChangedDelegate(nullptr);
    // Pausing silences the track at once, while the stop itself waits its turn in the queue.
    player_->pause();
    // Weak, so a queued stop does not keep the engine alive.
    std::weak_ptr<BRAudioEngine> engine = player_;
    // The copy is compared when the stop finally runs: taken at 3, it no longer matches once
    // another window has raised the claim to 4, and the stop is skipped.
    const uint64_t claim = engineClaim();
    player_->queueOnWorkQueue([engine, claim] {
        // Passes through the work queue first, so work queued there earlier gets its turn, then
        // returns to the main queue to compare the claim and stop.
        dispatch::main([engine, claim] {
            auto player = engine.lock();
            if (player && claim == engineClaim()) player->stop();
        });
    });
}

void BRMusicController::windowWillClose() {
    // A window closed before its delayed start would otherwise still open the engine.
    if (firstPlay_) firstPlay_->cancel();
    if (player_) releaseEngine();
    listenMouseView_->removeMonitor();
    turntable_.stopCoverRotationWithRestoreDefaultState(true);
}
