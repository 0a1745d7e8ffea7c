// The music window's title: the track's name (or why nothing plays) at its leading inset, in the
// window's title bar.
#pragma once

#include "media/BRMusicPlayerTitleBarModel.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

class BRMusicPlayerTitleBar : public Gtk::Box {
  public:
    explicit BRMusicPlayerTitleBar(BRMusicPlayerTitleBarModel& model);
    ~BRMusicPlayerTitleBar() override;
    const Gtk::Label& titleLab() const { return titleLab_; }

  private:
    void refresh();
    BRMusicPlayerTitleBarModel& model_;
    Gtk::Label titleLab_;
};
