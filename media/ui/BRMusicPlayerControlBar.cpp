/*
 * Lays out the slider, time labels and buttons once in the constructor, then keeps them in step
 * with the model. Clicks and slider moves go to the model, which reports changes through its
 * `changed` callback to modelChanged(). From there refresh() copies the model's state to the
 * widgets, at once or through `later`. The shown image names record which picture the play, mode
 * and volume buttons carry; showImage() and buttonsCurrent() both depend on them.
 */
#include "media/ui/BRMusicPlayerControlBar.h"

#include "media/ui/PlayerAccessibility.h"
#include "media/ui/PlayerImages.h"
#include "services/ZMFunctionTools.h"
#include "shell/ZMControlLook.h"

#include <algorithm>

namespace {

std::string localized(const std::string& key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// `shown` is the caller's record of the button's current picture. It must change together with the
// button, or a later call would skip a picture that is needed.
void showImage(ZMHoverImgBtn& button, const std::string& name, std::string& shown) {
    if (name == shown) return;
    shown = name;
    button.setImages(player_images::named(name));
}

}  // namespace

BRMusicPlayerControlBar::BRMusicPlayerControlBar(BRMusicPlayerControlBarModel& model)
    : model_(model) {
    add_css_class("music-control-bar");
    set_size_request(kWidth, kHeight);
    set_overflow(Gtk::Overflow::HIDDEN);

    playerProgressView_ = Gtk::make_managed<ZMSlider>();
    playerProgressView_->setSelectColor(ZMPlayerPalette::kAccent);
    playerProgressView_->setUnSelectColor(ZMPlayerPalette::kLightText.withAlpha(0.5));
    playerProgressView_->setValueColor(ZMColor::white());
    playerProgressView_->model().updatePadding(kSliderPadding);
    // The slider is as tall as its knob and inner margins need; its track runs along the top row
    // between the two times.
    int minimum = 0, natural = 0, minBase = 0, natBase = 0;
    playerProgressView_->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minBase,
                                 natBase);
    const int sliderHeight = std::max(minimum, natural);
    playerProgressView_->set_size_request(kWidth - 2 * kTimeWidth, sliderHeight);
    player_accessibility::setLabel(*playerProgressView_, localized("music_progress"));
    playerProgressView_->setChangeValueBlock(
        liveness_.guard([this](float value) { model_.progressValueChanged(value); }));
    playerProgressView_->setDragingValueBlock(
        liveness_.guard([this](float value) { model_.progressDragging(value); }));
    // Centres the slider on the times' row whatever height it measured: at a height of 40 it
    // starts at y = 30 - 20 = 10.
    put(*playerProgressView_, kTimeWidth, kTimeRow - sliderHeight / 2);

    auto timeLabel = [this](double x) {
        auto* label = Gtk::make_managed<Gtk::Label>("00:00");
        label->add_css_class("music-time");
        label->add_css_class("numeric");
        label->set_size_request(kTimeWidth, 20);
        label->set_can_target(false);
        put(*label, x, kTimeRow - 10);
        return label;
    };
    currentTimeLab_ = timeLabel(0);
    totalTimeLab_ = timeLabel(kWidth - kTimeWidth);

    // The buttons' row; the volume button sits under the popup that opens over it.
    const int small = 36, large = 44, row = 84;
    playModeBtn_ = button(nullptr, nullptr, small, 30, row - small / 2,
                          &BRMusicPlayerControlBarModel::playModeAction);
    previousBtn_ = button("music_previous", "previous_track", small, 128, row - small / 2,
                          &BRMusicPlayerControlBarModel::previousAction);
    // Centred in the bar: x = (420 - 44) / 2 = 188 and y = 84 - 22 = 62, so its middle lines up
    // with the smaller buttons, which start at y = 66.
    controlBtn_ = button("music_stop", nullptr, large, (kWidth - large) / 2, row - large / 2,
                         &BRMusicPlayerControlBarModel::controlPlayAction);
    nextBtn_ = button("music_next", "next_track", small, kWidth - 128 - small, row - small / 2,
                      &BRMusicPlayerControlBarModel::nextAction);
    volumeBtn_ = button("music_volume", "volume_control", small, kWidth - 66 - small / 2,
                        row - small / 2, &BRMusicPlayerControlBarModel::volumeAction);
    playListBtn_ = button("music_play_list", "play_list", small, kWidth - 30 - small / 2,
                          row - small / 2, &BRMusicPlayerControlBarModel::playListAction);
    // These match the pictures just given to the buttons. The mode's name stays empty, which
    // refresh() takes to mean that no mode picture was set yet.
    shownPlayImage_ = "music_stop";
    shownVolumeImage_ = "music_volume";

    model_.changed = [this] { modelChanged(); };
    model_.isDragging = [this] { return playerProgressView_->isDragged(); };
    refresh();
}

BRMusicPlayerControlBar::~BRMusicPlayerControlBar() {
    detach();
}

void BRMusicPlayerControlBar::detach() {
    // The destructor calls this again, and by then the model may be gone, so a second call must
    // return before touching it.
    if (detached_) return;
    detached_ = true;
    later = nullptr;
    model_.changed = nullptr;
    model_.isDragging = nullptr;
}

ZMHoverImgBtn* BRMusicPlayerControlBar::button(const char* image, const char* toolTipKey, int size,
                                               int x, int y,
                                               void (BRMusicPlayerControlBarModel::*action)()) {
    auto* btn = Gtk::make_managed<ZMHoverImgBtn>();
    btn->setHoverShowBackDesk(true);
    if (image) btn->setImages(player_images::named(image));
    if (toolTipKey) {
        player_accessibility::setToolTip(*btn, localized(toolTipKey));
    }
    btn->set_size_request(size, size);
    btn->set_focusable(true);
    btn->setTarget(liveness_.token());
    btn->setAction([this, action](ZMHoverImgBtn&) {
        if (!detached_) (model_.*action)();
    });
    put(*btn, x, y);
    return btn;
}

void BRMusicPlayerControlBar::on_map() {
    // The base class marks the widget as mapped; refreshing before that would only set `stale_`
    // again.
    Gtk::Fixed::on_map();
    if (stale_) refresh();
}

void BRMusicPlayerControlBar::modelChanged() {
    if (!later || !get_mapped() || !buttonsCurrent()) {
        refresh();
        return;
    }
    if (refreshWaiting_) return;
    // Set before calling `later`, which may run the refresh at once. Set afterwards, the flag
    // would stay true and block the following time updates.
    refreshWaiting_ = true;
    later(liveness_.guard([this] {
        // A direct refresh in the meantime has cleared the flag and already shown the newest
        // values, so the queued one has nothing left to do.
        if (!refreshWaiting_ || detached_) return;
        refresh();
    }));
}

// Compares pictures only, so a new tooltip with an unchanged picture does not force an immediate
// refresh. Having no mode counts as current.
bool BRMusicPlayerControlBar::buttonsCurrent() const {
    const auto& mode = model_.playModeLook();
    return model_.playLook().image == shownPlayImage_ &&
           model_.volumeImage() == shownVolumeImage_ && (!mode || mode->image == shownModeImage_);
}

void BRMusicPlayerControlBar::refresh() {
    refreshWaiting_ = false;
    if (!get_mapped()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    currentTimeLab_->set_text(model_.currentTimeText());
    totalTimeLab_->set_text(model_.totalTimeText());
    // During a drag the knob follows the user; writing the playback position would pull it away.
    if (!playerProgressView_->isDragged()) {
        playerProgressView_->setValue(static_cast<float>(model_.progressValue()));
    }
    const auto& play = model_.playLook();
    showImage(*controlBtn_, play.image, shownPlayImage_);
    const std::string playTip = localized(play.toolTipKey.empty() ? "pause" : play.toolTipKey);
    player_accessibility::setToolTip(*controlBtn_, playTip);
    if (const auto& mode = model_.playModeLook()) {
        showImage(*playModeBtn_, mode->image, shownModeImage_);
        player_accessibility::setToolTip(*playModeBtn_, localized(mode->toolTipKey));
    } else if (shownModeImage_.empty()) {
        // The button as it was made, before any mode: list loop's picture.
        showImage(*playModeBtn_, "music_list_mode", shownModeImage_);
    }
    showImage(*volumeBtn_, model_.volumeImage(), shownVolumeImage_);
}
