/*
 * Builds the small overlays of the movie window: a loading sign, an error message with a replay
 * button, and a bottom toast. The first two are laid out once in their constructors. The toast
 * starts empty and is filled by show(), which rebuilds its children only when the need for a
 * button changes. Button presses reach the player through the functions given at construction.
 */
#include "media/ui/BRMovieOverlays.h"

#include "services/ZMFunctionTools.h"
#include "shell/ui/ZMControlSupport.h"

#include <cmath>

namespace {

std::string localized(const std::string& key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

}  // namespace

BRMovieLoadingView::BRMovieLoadingView() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0) {
    add_css_class("player-loading");
    set_size_request(36, 36);
    spinner_.set_size_request(20, 20);
    spinner_.set_margin_start(14);
    spinner_.set_valign(Gtk::Align::CENTER);
    spinner_.start();
    label_.add_css_class("player-overlay-text");
    label_.set_margin_start(3);
    label_.set_margin_end(16);
    label_.set_valign(Gtk::Align::CENTER);
    label_.set_text(localized("movie_loading"));
    append(spinner_);
    append(label_);
}

// `replay` must hold a function, since it is called without a test and an empty std::function
// throws when called.
BRMoviePlayErrorView::BRMoviePlayErrorView(Liveness::Token target, std::function<void()> replay) {
    add_css_class("player-error");
    set_size_request(290, 76);
    auto* label = Gtk::make_managed<Gtk::Label>(localized("movie_load_error_tray_again"));
    label->add_css_class("player-error-text");
    // One line of 16 in the common case; a long translation wraps into the gap above the button.
    label->set_size_request(290, 16);
    label->set_wrap(true);
    label->set_max_width_chars(40);
    label->set_justify(Gtk::Justification::CENTER);
    put(*label, 0, 0);
    button_ = Gtk::make_managed<ZMHoverTitleBtn>();
    auto& model = button_->model();
    model.setCornerRadius(15);
    model.setNormalBackColor(ZMPlayerPalette::kAccent);
    model.setHoverBackColor(ZMPlayerPalette::kAccent);
    model.setTitleColor(ZMPlayerPalette::kLightText);
    model.setTitleSize(13);
    model.setMenuTitle(true);
    model.setTextAlignment(ZMHoverTitleBtnModel::TextAlignment::Center);
    button_->setTitle(localized("btn_replay"));
    button_->setTarget(std::move(target));
    button_->setAction([replay = std::move(replay)](ZMHoverTitleBtn&) { replay(); });
    button_->set_size_request(90, 36);
    // The button is centred and ends at the bottom edge: 100 + 90 + 100 = 290 across and 40 + 36 =
    // 76 down. The label's 16 leave a gap of 24 above it.
    put(*button_, 100, 40);
}

BRMovieBottomToast::BRMovieBottomToast(Liveness::Token target, std::function<void()> playFromHead)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0),
      target_(std::move(target)),
      playFromHead_(std::move(playFromHead)) {
    add_css_class("player-toast");
    // -1 leaves the width to the content; only the height is fixed.
    set_size_request(-1, 36);
}

// Kind 0 is the toast with a play-from-head button; other kinds show text alone. Going from 1 to 2
// replaces just the text, while going from 0 to 2 rebuilds the content.
void BRMovieBottomToast::show(int64_t kind, const std::string& message) {
    const bool resume = kind == 0;
    if (label_ && (kind_ == 0) == resume) {
        label_->set_text(message);
        return;
    }
    while (Gtk::Widget* child = get_first_child()) remove(*child);
    kind_ = resume ? 0 : kind;
    label_ = Gtk::make_managed<Gtk::Label>(message);
    label_->add_css_class("player-overlay-text");
    label_->set_margin_start(16);
    label_->set_margin_end(resume ? 3 : 16);
    label_->set_valign(Gtk::Align::CENTER);
    append(*label_);
    // The loop above removed the old managed button, so the pointer must not be kept when the new
    // toast has none.
    button_ = nullptr;
    if (!resume) return;
    button_ = Gtk::make_managed<ZMHoverTitleBtn>();
    auto& model = button_->model();
    model.setNormalBackColor(ZMColor::clear());
    model.setHoverBackColor(ZMColor::clear());
    model.setTitleColor(ZMPlayerPalette::kAccent);
    model.setTitleSize(13);
    model.setMenuTitle(true);
    model.setTextAlignment(ZMHoverTitleBtnModel::TextAlignment::Center);
    const std::string title = localized("play_start");
    button_->setTitle(title);
    auto layout = zm_controls::textLayout(*button_, title, 13, false);
    // The measured text width is rounded up so that the title is not cut, then padded by 10: 52.3
    // becomes 53 + 10 = 63.
    const int width = static_cast<int>(std::ceil(zm_controls::layoutSize(layout).first)) + 10;
    button_->set_size_request(width, 36);
    button_->set_margin_end(11);
    // Copied, not moved, because a later show() may build another button that needs the same
    // target.
    button_->setTarget(target_);
    button_->setAction([this](ZMHoverTitleBtn&) {
        if (playFromHead_) playFromHead_();
    });
    append(*button_);
}
