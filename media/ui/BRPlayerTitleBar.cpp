/*
 * Lays the window controls and the name between them in one band at the top of the bar. Full
 * screen changes only the name's start margin, while setWindowButtonsTop() moves the whole band.
 */
#include "media/ui/BRPlayerTitleBar.h"

BRPlayerTitleBar::BRPlayerTitleBar() {
    add_css_class("player-title-bar");
    // -1 asks for no width of its own; only the height is fixed as a minimum.
    set_size_request(-1, static_cast<int>(BRMoviePlayerBars::kTitleBarHeight));
    titleLab_.add_css_class("player-title");
    titleLab_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    titleLab_.set_halign(Gtk::Align::START);
    titleLab_.set_valign(Gtk::Align::CENTER);
    titleLab_.set_xalign(0);
    titleLab_.set_margin_start(kTitleInset);
    titleLab_.set_margin_end(kTitleInset);
    titleLab_.set_hexpand(true);
    // The buttons and the name share one row: their middles line up whatever the theme's
    // button size.
    band_.set_valign(Gtk::Align::START);
    band_.append(startControls_);
    band_.append(titleLab_);
    band_.append(endControls_);
    // Both sides are set up alike, because the desktop's button layout decides which side holds
    // the buttons.
    for (Gtk::WindowControls* controls : {&startControls_, &endControls_}) {
        controls->set_valign(Gtk::Align::CENTER);
        controls->set_margin_start(8);
        controls->set_margin_end(8);
    }
    setWindowButtonsTop(20);
    set_child(band_);
}

void BRPlayerTitleBar::setTitleStr(const std::string& title) {
    titleLab_.set_text(title);
}

void BRPlayerTitleBar::enterFullScreen() {
    titleLab_.set_margin_start(kFullScreenTitleInset);
}

void BRPlayerTitleBar::existFullScreen() {
    titleLab_.set_margin_start(kTitleInset);
}

void BRPlayerTitleBar::setWindowButtonsTop(int top) {
    // Counts from the bar's top edge because the band is aligned to the start; the name moves
    // along with the buttons.
    band_.set_margin_top(top);
}
