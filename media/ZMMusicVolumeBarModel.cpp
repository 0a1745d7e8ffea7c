/*
 * Runs the volume popup as a small state machine. isHidden_ holds the logical state, viewVisible_
 * says whether the widget is on screen, and inAnimation_ lets one fade run at a time. Each fade is
 * handed to the widget and ended by a timer that calls fadeEnded().
 */
#include "media/ZMMusicVolumeBarModel.h"

#include "platform/Dispatch.h"

#include <cmath>

ZMMusicVolumeBarModel::ZMMusicVolumeBarModel() = default;

ZMMusicVolumeBarModel::~ZMMusicVolumeBarModel() {
    if (fadeEnd_) fadeEnd_->cancel();
}

std::string ZMMusicVolumeBarModel::percentText(double value) {
    // The fraction is cut off, not rounded: 99.9 gives "99%". NaN and infinity give "0%", as
    // converting them to an integer is undefined.
    const double whole = std::trunc(value);
    return std::to_string(static_cast<long long>(std::isfinite(whole) ? whole : 0)) + "%";
}

void ZMMusicVolumeBarModel::updateVolumeProgress(double fraction) {
    if (isDragging && isDragging()) return;
    sliderValue_ = fraction * 100.0;
    volumeText_ = percentText(fraction * 100.0);
    notify();
}

void ZMMusicVolumeBarModel::showVolumeBar() {
    isHidden_ = false;
    // During a fade out only isHidden_ changes here; fadeEnded() sees it and starts the fade in.
    if (inAnimation_) return;
    inAnimation_ = true;
    viewVisible_ = true;
    notify();
    if (animateAlpha) animateAlpha(0.0, 1.0, kFadeInSeconds);
    fadeEnd_ = dispatch::after(kFadeInSeconds, liveness_.guard([this] { fadeEnded(false); }));
}

void ZMMusicVolumeBarModel::hiddenVolumeBar() {
    if (inAnimation_) return;
    isHidden_ = true;
    inAnimation_ = true;
    if (animateAlpha) animateAlpha(1.0, kFadeOutAlpha, kFadeOutSeconds);
    fadeEnd_ = dispatch::after(kFadeOutSeconds, liveness_.guard([this] { fadeEnded(true); }));
}

void ZMMusicVolumeBarModel::fadeEnded(bool hide) {
    // Must be cleared before showVolumeBar() is called below, which would otherwise return without
    // starting a fade.
    inAnimation_ = false;
    if (hide) viewVisible_ = false;
    notify();
    // A show asked for while the popup faded out brings it back, so the popup never stays
    // hidden while it counts as shown.
    if (hide && !isHidden_) showVolumeBar();
}

void ZMMusicVolumeBarModel::sliderValueChanged(double value) {
    if (volumeProgressChangedBlock) volumeProgressChangedBlock(value);
    sliderValue_ = value;
    volumeText_ = percentText(value);
    notify();
}

void ZMMusicVolumeBarModel::sliderDragging(double value) {
    // Only the text follows the drag; sliderValue_ waits for sliderValueChanged().
    volumeText_ = percentText(value);
    notify();
}
