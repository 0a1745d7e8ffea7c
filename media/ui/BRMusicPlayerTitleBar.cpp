/*
 * Keeps a centred label and the enclosing window's title in step with the model, redrawing each
 * time the model's changed callback fires.
 */
#include "media/ui/BRMusicPlayerTitleBar.h"

BRMusicPlayerTitleBar::BRMusicPlayerTitleBar(BRMusicPlayerTitleBarModel& model) : model_(model) {
    add_css_class("music-title-bar");
    titleLab_.add_css_class("music-title");
    titleLab_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    titleLab_.set_xalign(0.5);
    titleLab_.set_hexpand(true);
    append(titleLab_);
    model_.changed = [this] { refresh(); };
    refresh();
}

BRMusicPlayerTitleBar::~BRMusicPlayerTitleBar() {
    // The callback captures this bar, so it is cleared before the bar goes; the model must outlive
    // the bar.
    model_.changed = nullptr;
}

void BRMusicPlayerTitleBar::refresh() {
    titleLab_.set_text(model_.title());
    // An inset equal to the full-screen one gives a start margin of 0.
    titleLab_.set_margin_start(model_.leadingInset() -
                               BRMusicPlayerTitleBarModel::kFullScreenLeadingInset);
    titleLab_.set_margin_end(BRMusicPlayerTitleBarModel::kFullScreenLeadingInset);
    // Before the bar is inside a window the cast gives null and only the label is set.
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) window->set_title(model_.title());
}
