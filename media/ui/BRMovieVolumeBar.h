// The volume popup: the volume in percent above a vertical slider from 0 to 100.
#pragma once

#include "media/ui/BRMoviePopup.h"
#include "shell/ui/ZMSlider.h"

#include <gtkmm/label.h>

#include <functional>

class BRMovieVolumeBar : public BRMoviePopup {
  public:
    BRMovieVolumeBar();

    std::function<void(double value)> volumeProgressChangedBlock;
    std::function<void()> resetOutoHideTimerB;

    // The slider and label for a fraction 0 to 1; nothing while the user drags the slider.
    void updateVolumeProgress(double fraction);

    ZMSlider& volumeProgressView() { return *slider_; }
    Gtk::Label& volumeValueLab() { return *label_; }

  private:
    ZMSlider* slider_ = nullptr;
    Gtk::Label* label_ = nullptr;
};
