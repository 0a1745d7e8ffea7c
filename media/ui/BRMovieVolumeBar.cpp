/*
 * Links the slider and the percent label in both directions. The user's changes go out through
 * volumeProgressChangedBlock, while the player's volume comes in through updateVolumeProgress; the
 * slider works in 0 to 100, the player's side in fractions on the way in.
 */
#include "media/ui/BRMovieVolumeBar.h"

BRMovieVolumeBar::BRMovieVolumeBar() {
    add_css_class("player-volume-bar");
    set_size_request(68, 204);
    label_ = Gtk::make_managed<Gtk::Label>("0%");
    label_->add_css_class("player-popup-text");
    label_->add_css_class("numeric");
    label_->set_size_request(68, 18);
    put(*label_, 0, 10);
    slider_ = Gtk::make_managed<ZMSlider>();
    slider_->setIsVertical(true);
    slider_->setSelectColor(ZMPlayerPalette::kAccent);
    slider_->setUnSelectColor(ZMPlayerPalette::kLightText.withAlpha(0.5));
    slider_->setValueColor(ZMColor::white());
    slider_->model().updatePadding(32);
    slider_->model().updateDotSize(8, 8, 12);
    slider_->setChangeValueBlock([this](float value) {
        if (volumeProgressChangedBlock) volumeProgressChangedBlock(value);
        label_->set_text(BRMoviePlayerBars::volumeLabel(value));
    });
    // While dragging, this block only refreshes the label and restarts the hide timer; the volume
    // is reported by the block above.
    slider_->setDragingValueBlock([this](float value) {
        label_->set_text(BRMoviePlayerBars::volumeLabel(value));
        if (resetOutoHideTimerB) resetOutoHideTimerB();
    });
    slider_->set_size_request(68, 160);
    put(*slider_, 0, 36);
}

void BRMovieVolumeBar::updateVolumeProgress(double fraction) {
    if (slider_->isDragged()) return;
    // A fraction of 0.25 puts the slider at 25.
    slider_->setValue(static_cast<float>(fraction * 100));
    label_->set_text(BRMoviePlayerBars::volumeLabel(fraction * 100));
}
