// The video player's overlays (loading view, error view, bottom toasts) and the callbacks of its
// bars, popups and overlay event view.
#include "media/BRMoviePlayerController.h"
#include "services/ZMFunctionTools.h"

#include <algorithm>
#include <cmath>

using Popup = BRMoviePlayerViews::Popup;

// ---------------------------------------------------------------------------------------------
// Overlays

void BRMoviePlayerController::showLoadingViewWithProgress(const std::string& progress) {
    // Besides the view, this flag blocks the play, seek, previous and next controls and the
    // progress slider until hiddenLoadingView() clears it.
    isLoading_ = true;
    // Empty progress means no figure is known yet, so the plain text is used in place of the one
    // with a placeholder.
    views_.showLoadingView(progress.empty() ? text("movie_loading")
                                            : textWith("movie_loading_progress", progress));
}

void BRMoviePlayerController::hiddenLoadingView() {
    isLoading_ = false;
    views_.hideLoadingView();
}

void BRMoviePlayerController::showPlayErrorView() {
    // Keeps a second failure from putting another error view on top of the first.
    if (views_.hasPlayErrorView()) return;
    views_.showPlayErrorView();
}

void BRMoviePlayerController::showBottomToastViewWithType(int64_t kind, const std::string& text,
                                                          bool autoHide) {
    // A timer left from the previous toast would hide the new one too early. A toast shown without
    // autoHide stays until something hides it.
    toastHide_.cancel();
    views_.showBottomToast(kind, text);
    if (autoHide) {
        toastHide_.schedule(kToastAutoHideDelay,
                            liveness_.guard([this] { hideBottomToastView(); }));
    }
}

void BRMoviePlayerController::hideBottomToastView() {
    views_.hideBottomToast();
}

// ---------------------------------------------------------------------------------------------
// The control bar

void BRMoviePlayerController::controlBarPlayOrPause() {
    if (isLoading_) return;
    if (!player_) {
        play();
        views_.playEnd(false);
    }
    changePlayerStat();
    views_.resetListen();
}

void BRMoviePlayerController::controlBarResetAutoHide() {
    views_.resetListen();
}

void BRMoviePlayerController::controlBarProgressChanged(double fraction) {
    // Ignored while loading, so the slider cannot move media that is still being opened.
    if (!player_ || isLoading_) return;
    const int64_t length = player_->length();
    // The fraction is applied to the length in milliseconds: 0.5 of 600000 seeks to 300000.
    player_->setTime(static_cast<int64_t>(static_cast<double>(length) * fraction));
    // Moving the slider on a paused video also resumes it, so the button and the centre overlay
    // have to follow.
    if (!player_->isPlaying()) {
        player_->play();
        views_.setCenterButtonHidden(true);
        views_.changePlayOrPauseImage(true);
    }
    views_.resetListen();
    // The session is asked about the same spot, but in whole seconds: 0.5 of 600000 ms becomes
    // 300.
    queryRealTimeTransformProgressWithVideoOffset(
        static_cast<int64_t>(fraction * static_cast<double>(length) / 1000), 0);
}

void BRMoviePlayerController::controlBarPrevious() {
    if (isLoading_) return;
    // Stops at the first item and replays it from there, unlike advance(), which wraps round.
    movieIndex_ = std::max<int64_t>(0, movieIndex_ - 1);
    play();
    views_.resetListen();
}

void BRMoviePlayerController::controlBarNext() {
    if (isLoading_) return;
    // Never below 0, so an empty list gives index 0 and not -1. On the last of three items, min(2,
    // 3) keeps index 2 and that item is played again.
    const int64_t last = std::max<int64_t>(0, static_cast<int64_t>(playMoives_.size()) - 1);
    movieIndex_ = std::min(last, movieIndex_ + 1);
    play();
    views_.resetListen();
}

void BRMoviePlayerController::controlBarFullscreen() {
    views_.toggleFullScreen();
}

namespace {

// Shows a hidden popup and hides a shown one.
void togglePopup(BRMoviePlayerViews& views, Popup popup) {
    if (views.isPopupShown(popup)) {
        views.hidePopup(popup);
    } else {
        views.showPopup(popup);
    }
}

void hideIfShown(BRMoviePlayerViews& views, std::initializer_list<Popup> popups) {
    for (Popup popup : popups) {
        if (views.isPopupShown(popup)) views.hidePopup(popup);
    }
}

}  // namespace

void BRMoviePlayerController::controlBarClickVolume() {
    // The other two popups go first, so that one at most is open after the toggle.
    hideIfShown(views_, {Popup::Speed, Popup::Resolution});
    togglePopup(views_, Popup::Volume);
}

void BRMoviePlayerController::controlBarClickSpeed() {
    hideIfShown(views_, {Popup::Volume, Popup::Resolution});
    togglePopup(views_, Popup::Speed);
}

void BRMoviePlayerController::controlBarClickResolution() {
    hideIfShown(views_, {Popup::Volume, Popup::Speed});
    // Not a plain toggle like the other two: which resolutions can be offered has to be settled
    // before the popup has something to show.
    showResolutionOffer();
}

void BRMoviePlayerController::overlayHideBars() {
    // The popups belong to the bars, so none may stay behind when the bars go.
    hideIfShown(views_, {Popup::Volume, Popup::Speed, Popup::Resolution});
}

// ---------------------------------------------------------------------------------------------
// Popups

void BRMoviePlayerController::volumeProgressChanged(double sliderValue) {
    if (!player_) return;
    // The slider runs from 0 to 100; a value outside is held at the nearer end, so 120 becomes
    // 1.0.
    const double fraction = std::clamp(sliderValue / 100.0, 0.0, 1.0);
    const int volume = static_cast<int>(100 * fraction);
    player_->setVolume(volume);
    ZMFunctionTools::shareFunctionTools().setVolumeValue(volume);
    // Unlike the keyboard path, the progress is not sent back to the view, since the slider is
    // where the value came from.
    views_.updateVolumeState(fraction > 0);
    views_.resetListen();
}

void BRMoviePlayerController::speedChanged(int64_t index) {
    speedType_ = static_cast<double>(index);
    // Without media the index is just remembered, and openPlayer() applies the rate when it next
    // opens something.
    if (player_ && player_->hasMedia()) player_->setRate(realPlaySpeed());
}

void BRMoviePlayerController::resolutionChanged(int64_t type) {
    BRFileModel* item = currentItem();
    if (!item) return;
    // Written into the list's own item, so the play() below sees it and playCurrentItem() chooses
    // between a session and a direct open by it. The choice also holds when the list comes round
    // to this item again.
    item->resolutionType = type;
    views_.updateResolutionWithTitle(item->resolutionTypeString());
    play();
}
