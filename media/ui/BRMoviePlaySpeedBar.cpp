/*
 * Builds a column of choice buttons, one per speed title, and marks the current speed by disabling
 * its button. A press goes through speedAction, which moves the mark, hides the popup and reports
 * the index; updatePlaySpeedTitle moves the mark without reporting.
 */
#include "media/ui/BRMoviePlaySpeedBar.h"

#include "media/ui/BRMovieResolutionBar.h"

BRMoviePlaySpeedBar::BRMoviePlaySpeedBar() {
    add_css_class("player-speed-bar");
    set_size_request(92, 204);
    const auto& titles = BRMoviePlayerBars::speedTitles();
    for (size_t i = 0; i < titles.size(); ++i) {
        auto* button = Gtk::make_managed<ZMHoverTitleBtn>();
        BRMovieResolutionBar::styleChoiceButton(*button);
        button->setTitle(titles[i]);
        button->setTarget(liveness_.token());
        button->setAction([this](ZMHoverTitleBtn& sender) { speedAction(sender); });
        button->set_size_request(84, 36);
        // Rows are 40 apart: index 2 lands at 84 and index 4 at 164, ending at 200 of the 204.
        put(*button, 4, 4 + 40 * static_cast<int>(i));
        buttons_.push_back(button);
    }
    currentSelectedBtn_ = buttons_[1];
    currentSelectedBtn_->setIsEnable(false);
}

void BRMoviePlaySpeedBar::speedAction(ZMHoverTitleBtn& button) {
    if (currentSelectedBtn_) currentSelectedBtn_->setIsEnable(true);
    currentSelectedBtn_ = &button;
    button.setIsEnable(false);
    int64_t index = 1;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i] == &button) index = static_cast<int64_t>(i);
    }
    hidePopup();
    if (speedChangedB) speedChangedB(index);
}

void BRMoviePlaySpeedBar::updatePlaySpeedTitle(int64_t index) {
    if (currentSelectedBtn_) currentSelectedBtn_->setIsEnable(true);
    // The unsigned cast turns -1 into a huge value, so one test rejects both ends; no button is
    // then marked and currentIndex gives -1.
    if (static_cast<uint64_t>(index) < buttons_.size()) {
        currentSelectedBtn_ = buttons_[static_cast<size_t>(index)];
        currentSelectedBtn_->setIsEnable(false);
    }
}

int64_t BRMoviePlaySpeedBar::currentIndex() const {
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (!buttons_[i]->isEnable()) return static_cast<int64_t>(i);
    }
    return -1;
}
