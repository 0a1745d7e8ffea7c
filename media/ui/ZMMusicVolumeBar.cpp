/*
 * Ties a vertical slider and a percentage label to the volume model. Slider moves go to the model,
 * whose changed callback brings the text and value back through refresh(), while fades run here
 * when the model asks for them. The model's callbacks capture this widget, so detach() has to run
 * before the model goes away.
 */
#include "media/ui/ZMMusicVolumeBar.h"

#include "media/ui/PlayerAccessibility.h"
#include "services/ZMFunctionTools.h"
#include "shell/ZMControlLook.h"

ZMMusicVolumeBar::ZMMusicVolumeBar(ZMMusicVolumeBarModel& model) : model_(model), fade_(*this) {
    add_css_class("music-volume-bar");
    set_size_request(kWidth, kHeight);

    volumeValueLab_ = Gtk::make_managed<Gtk::Label>("0%");
    volumeValueLab_->add_css_class("music-volume-value");
    volumeValueLab_->add_css_class("numeric");
    volumeValueLab_->set_size_request(kWidth, 24);
    put(*volumeValueLab_, 0, 10);

    volumeProgressView_ = Gtk::make_managed<ZMSlider>();
    volumeProgressView_->setIsVertical(true);
    volumeProgressView_->setSelectColor(ZMPlayerPalette::kAccent);
    volumeProgressView_->setUnSelectColor(ZMPlayerPalette::kLightText.withAlpha(0.5));
    volumeProgressView_->setValueColor(ZMColor::white());
    volumeProgressView_->model().updatePadding(32);
    volumeProgressView_->model().updateDotSize(8, 8, 12);
    int minimum = 0, natural = 0, minBase = 0, natBase = 0;
    // A Fixed container does not align its children, so the slider's width is measured to centre
    // it by hand: a slider 24 wide is put at x = (68 - 24) / 2 = 22.
    volumeProgressView_->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minBase,
                                 natBase);
    const int sliderWidth = std::max(minimum, natural);
    // The height is 204 - 48 = 156; placed at y = 38, the slider starts 4 below the label and ends
    // 10 above the panel's bottom.
    volumeProgressView_->set_size_request(sliderWidth, kHeight - 48);
    player_accessibility::setLabel(
        *volumeProgressView_,
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("volume_control"));
    volumeProgressView_->setChangeValueBlock(
        liveness_.guard([this](float value) { model_.sliderValueChanged(value); }));
    volumeProgressView_->setDragingValueBlock(
        liveness_.guard([this](float value) { model_.sliderDragging(value); }));
    put(*volumeProgressView_, (kWidth - sliderWidth) / 2, 38);

    model_.changed = [this] { refresh(); };
    model_.isDragging = [this] { return volumeProgressView_->isDragged(); };
    model_.animateAlpha = [this](double from, double to, double seconds) {
        fade_.start(
            from, to, seconds, BRPlayerAnimation::Curve::Linear,
            [this](double alpha) { set_opacity(alpha); }, nullptr);
    };
    refresh();
}

ZMMusicVolumeBar::~ZMMusicVolumeBar() {
    detach();
}

void ZMMusicVolumeBar::detach() {
    // Makes the destructor's call harmless after an earlier one, when the model may already be
    // gone.
    if (detached_) return;
    detached_ = true;
    model_.changed = nullptr;
    model_.isDragging = nullptr;
    model_.animateAlpha = nullptr;
}

void ZMMusicVolumeBar::refresh() {
    set_visible(model_.viewVisible());
    volumeValueLab_->set_text(model_.volumeText());
    // During a drag the pointer decides the value; writing the model's value back would pull the
    // knob away from it. The label still follows the model.
    if (!volumeProgressView_->isDragged()) {
        volumeProgressView_->setValue(static_cast<float>(model_.sliderValue()));
    }
}
