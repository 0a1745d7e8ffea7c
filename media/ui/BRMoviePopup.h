// What the video player's three popups share: a panel in the players' colour with rounded
// corners that fades in over 0.25 s and out over 0.15 s to alpha 0.2 before it hides. A request
// against a running fade turns it round from where it is.
#pragma once

#include "media/BRMoviePlayerBarsModel.h"
#include "media/ui/BRPlayerAnimation.h"

#include <gtkmm/fixed.h>

class BRMoviePopup : public Gtk::Fixed {
  public:
    BRMoviePopup();
    ~BRMoviePopup() override;

    void showPopup();
    void hidePopup();
    // Shown, as far as the player is concerned (a fade in may still run).
    bool isShown() const { return !fade_.isHidden; }
    bool inAnimation() const { return fade_.inAnimation; }

  private:
    BRMoviePlayerBars::Fade fade_;
    BRPlayerAnimation animation_{*this};
};
