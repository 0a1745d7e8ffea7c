/*
 * Lays out the bar at fixed positions and ties its buttons and slider to the public callbacks.
 * Button handlers keep a pointer to the callback member, so the player can set or replace
 * callbacks after construction. Time and length are pulled from the engine through
 * readMediaInfoBlock each time setMediaProgressIsEnd() runs, while slider moves go out through
 * progressChangedBlock and resetOutoHideTimerB. Changes of player state come in as calls that swap
 * images, tooltips and enabled flags.
 */
#include "media/ui/BRPlayerControlBar.h"

#include "media/ui/BRPlayerImages.h"
#include "services/ZMFunctionTools.h"

namespace {

// The height of each button and the width of the image buttons; with the top at 42 the row covers
// 42 to 78 of the bar's height.
constexpr int kButtonSide = 36;
constexpr int kButtonRowTop = 42;

std::string text(const std::string& key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

void styleTitleButton(ZMHoverTitleBtn& button) {
    auto& model = button.model();
    model.setCornerRadius(6);
    model.setNormalBackColor(ZMColor::white(0));
    model.setHoverBackColor(ZMColor::white(0.1));
    model.setTitleColor(ZMPlayerPalette::kLightText);
    model.setTitleSize(12);
    model.setBoldTitle(true);
    model.setTextAlignment(ZMHoverTitleBtnModel::TextAlignment::Center);
}

}  // namespace

BRPlayerControlBar::BRPlayerControlBar(bool supportTranscoder) {
    add_css_class("player-control-bar");
    set_size_request(static_cast<int>(BRMoviePlayerBars::kControlBarWidth),
                     static_cast<int>(BRMoviePlayerBars::kControlBarHeight));
    // Clips the children to the rounded corners that the style sheet gives the bar.
    set_overflow(Gtk::Overflow::HIDDEN);

    leftTimeLab_ = Gtk::make_managed<Gtk::Label>("00:00");
    rightTimeLab_ = Gtk::make_managed<Gtk::Label>("00:00");
    for (Gtk::Label* label : {leftTimeLab_, rightTimeLab_}) {
        label->add_css_class("player-time");
        label->add_css_class("numeric");
        label->set_size_request(56, 18);
    }
    // Both texts are aligned towards the slider. With a width of 56 the labels cover 10 to 66 and
    // 396 to 452, and the slider covers 72 to 390, which leaves a gap of 6 on either side of it.
    leftTimeLab_->set_xalign(1.0);
    rightTimeLab_->set_xalign(0.0);
    put(*leftTimeLab_, 10, 12);
    put(*rightTimeLab_, 396, 12);

    playerProgressView_ = Gtk::make_managed<ZMSlider>();
    playerProgressView_->setSelectColor(ZMPlayerPalette::kAccent);
    playerProgressView_->setUnSelectColor(ZMPlayerPalette::kLightText.withAlpha(0.5));
    playerProgressView_->setValueColor(ZMColor::white());
    playerProgressView_->setChangeValueBlock([this](float value) { playProgressChanged(value); });
    playerProgressView_->setDragingValueBlock([this](float value) { dragging(value); });
    playerProgressView_->set_size_request(318, 14);
    put(*playerProgressView_, 72, 14);

    // No tooltip key here: changePlayOrPauseImage() sets the tooltip together with the image.
    playOrPauseBtn_ = imageButton("movie_stop", "", 54, &playOrPauseBlock, true);
    backBtn_ = imageButton("movie_previous", "previous_movie", 14, &proviousMovieBlock, true);
    forwordBtn_ = imageButton("movie_next", "next_movie", 94, &nextMovieBlock, true);
    fullScreenBtn_ =
        imageButton("movie_enter_fullscreen", "enter_full_screen", 416, &fullscreenBlock, false);
    volumeBtn_ = imageButton("movie_volume", "volume_control", 374, &clickVolumeBlock, false);

    resolutionBtn_ = Gtk::make_managed<ZMHoverTitleBtn>();
    speedBtn_ = Gtk::make_managed<ZMHoverTitleBtn>();
    for (auto [button, title, block] :
         {std::tuple{resolutionBtn_, "bitrate_original", &clickResolutionBlock},
          std::tuple{speedBtn_, "play_speed", &clickSpeedBlock}}) {
        styleTitleButton(*button);
        button->setTitle(text(title));
        button->setTarget(liveness_.token());
        // Captures the pointer to the member, not the callback itself, so the callback is looked
        // up at the click and an unset one is skipped.
        button->setAction([block](ZMHoverTitleBtn&) {
            if (*block) (*block)();
        });
    }
    // Put at x 0 only to make them children of the bar, which move() needs; placeTitleButtons()
    // gives them their real places.
    put(*resolutionBtn_, 0, kButtonRowTop);
    put(*speedBtn_, 0, kButtonRowTop);
    if (!supportTranscoder) {
        resolutionBtn_->set_visible(false);
        // Has to be set before placeTitleButtons() below, which passes it on to the layout.
        resolutionDesConstraint_ = -40;
    }
    placeTitleButtons();
}

void BRPlayerControlBar::placeTitleButtons() {
    // Each as wide as its title needs, in whichever language.
    const auto places = BRMoviePlayerBars::titleButtonPlaces(
        speedBtn_->titleWidth(), resolutionBtn_->titleWidth(), resolutionDesConstraint_);
    resolutionBtn_->set_size_request(static_cast<int>(places.resolutionWidth), kButtonSide);
    move(*resolutionBtn_, places.resolutionX, kButtonRowTop);
    speedBtn_->set_size_request(static_cast<int>(places.speedWidth), kButtonSide);
    move(*speedBtn_, places.speedX, kButtonRowTop);
}

BRPlayerControlBar::~BRPlayerControlBar() = default;

// Makes an image button, puts it in the button row at x and returns it; the bar owns it as a
// managed child. The block must point to a member of this bar, since it is read again at each
// click.
ZMHoverImgBtn* BRPlayerControlBar::imageButton(const std::string& image, const std::string& tipKey,
                                               int x, std::function<void()>* block,
                                               bool onlyWhenEnabled) {
    auto* button = Gtk::make_managed<ZMHoverImgBtn>();
    button->setHoverShowBackDesk(true);
    button->setImages(BRPlayerImages::named(image));
    if (!tipKey.empty()) button->set_tooltip_text(text(tipKey));
    button->set_size_request(kButtonSide, kButtonSide);
    button->setTarget(liveness_.token());
    button->setAction([block, onlyWhenEnabled](ZMHoverImgBtn& sender) {
        // Buttons made without onlyWhenEnabled pass on every click that reaches this handler.
        if (onlyWhenEnabled && !sender.isEnable()) return;
        if (*block) (*block)();
    });
    put(*button, x, kButtonRowTop);
    return button;
}

void BRPlayerControlBar::changePlayOrPauseImage(bool playing) {
    // The image and tooltip tell what a press will do, not the current state: while playing, the
    // button shows movie_stop and the pause tooltip.
    playOrPauseBtn_->setImages(BRPlayerImages::named(playing ? "movie_stop" : "movie_start"));
    playOrPauseBtn_->set_tooltip_text(text(playing ? "pause" : "play"));
}

void BRPlayerControlBar::updateVolumeState(bool audible) {
    volumeBtn_->setImages(BRPlayerImages::named(audible ? "movie_volume" : "movie_zero_volume"));
}

void BRPlayerControlBar::updateResolutionWithTitle(const std::string& title) {
    resolutionBtn_->setTitle(title);
    // The new title may need another width, so both title buttons are measured and placed again.
    placeTitleButtons();
}

void BRPlayerControlBar::enterFullScreen() {
    // Only the button changes here: it now offers the way back out of full screen.
    fullScreenBtn_->setImages(BRPlayerImages::named("movie_exist_fullscreen"));
    fullScreenBtn_->set_tooltip_text(text("exist_full_screen"));
}

void BRPlayerControlBar::existFullScreen() {
    fullScreenBtn_->setImages(BRPlayerImages::named("movie_enter_fullscreen"));
    fullScreenBtn_->set_tooltip_text(text("enter_full_screen"));
}

void BRPlayerControlBar::setMediaProgressIsEnd(bool ended) {
    // During a drag the slider and the elapsed time follow the user; an update from playback would
    // pull them back. dragging() writes the label meanwhile.
    if (playerProgressView_->isDragged()) return;
    BRVideoEngine* engine = readMediaInfoBlock ? readMediaInfoBlock() : nullptr;
    const bool hasMedia = engine && engine->hasMedia();
    // Time and length are read only when the engine has media; without an engine or media the
    // display is worked out from zeros.
    const auto display = BRMoviePlayerBars::progressDisplay(
        ended, hasMedia, hasMedia ? engine->time() : 0, hasMedia ? engine->length() : 0);
    leftTimeLab_->set_text(display.left);
    rightTimeLab_->set_text(display.right);
    playerProgressView_->setValue(static_cast<float>(display.sliderValue));
}

// Turns the slider and the volume, speed and resolution buttons off at the end of playback, and on
// again with false. Either way the button goes to its play image, so showing pause after
// playEnd(false) takes a later changePlayOrPauseImage(true).
void BRPlayerControlBar::playEnd(bool ended) {
    playerProgressView_->setEnable(!ended);
    volumeBtn_->setIsEnable(!ended);
    speedBtn_->setIsEnable(!ended);
    resolutionBtn_->setIsEnable(!ended);
    setMediaProgressIsEnd(ended);
    changePlayOrPauseImage(false);
}

void BRPlayerControlBar::playProgressChanged(float value) {
    // Receivers get a fraction, so they need not know the slider's own scale.
    if (progressChangedBlock) progressChangedBlock(BRMoviePlayerBars::progressFraction(value));
}

// Previews the time at the dragged position without reporting a new progress; that is left to
// playProgressChanged(). The hide timer callback runs on each drag step, with or without media.
void BRPlayerControlBar::dragging(float value) {
    BRVideoEngine* engine = readMediaInfoBlock ? readMediaInfoBlock() : nullptr;
    if (engine && engine->hasMedia()) {
        leftTimeLab_->set_text(BRMoviePlayerBars::draggingLabel(value, engine->length()));
    }
    if (resetOutoHideTimerB) resetOutoHideTimerB();
}
