// The music window's volume popup: a vertical slider from 0 to 100 under the percentage, on a
// rounded translucent panel that fades in and out (ZMMusicVolumeBarModel holds the rules).
#pragma once

#include "media/ZMMusicVolumeBarModel.h"
#include "media/ui/BRPlayerAnimation.h"
#include "platform/Liveness.h"
#include "shell/ui/ZMSlider.h"

#include <gtkmm/fixed.h>
#include <gtkmm/label.h>

#include <algorithm>

class ZMMusicVolumeBar : public Gtk::Fixed {
  public:
    static constexpr int kWidth = 68;
    static constexpr int kHeight = 204;

    explicit ZMMusicVolumeBar(ZMMusicVolumeBarModel& model);
    ~ZMMusicVolumeBar() override;
    // Lets go of the model before its owner does: its callbacks are cleared and the widget
    // touches it no more, also when GTK finalizes the widget later (a focus it still held).
    void detach();

    ZMSlider& volumeProgressView() { return *volumeProgressView_; }
    const Gtk::Label& volumeValueLab() const { return *volumeValueLab_; }

  private:
    void refresh();

    ZMMusicVolumeBarModel& model_;
    bool detached_ = false;
    ZMSlider* volumeProgressView_ = nullptr;
    Gtk::Label* volumeValueLab_ = nullptr;
    BRPlayerAnimation fade_;
    Liveness liveness_;
};
