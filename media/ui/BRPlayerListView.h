// The content of a player window until its player core is in place: the list the window was
// given, with its current item marked and named at the top. It receives what the window
// forwards (a new list, size changes, full screen and back) as the player will.
#pragma once

#include "media/BRFileModel.h"
#include "media/ui/BRPlayerContent.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>

#include <vector>

class BRPlayerListView : public Gtk::Box, public BRPlayerContent {
  public:
    explicit BRPlayerListView(bool music);

    Gtk::Widget& widget() override { return *this; }
    // Shows the list with the item at `index` as the current one.
    void play(const std::vector<BRFileModel>& list, int64_t index) override;
    void windowSizeChanged() override { ++sizeChanges_; }
    void windowEnterFullScreen() override { fullScreen_ = true; }
    void windowExistFullScreen() override { fullScreen_ = false; }

    const std::vector<BRFileModel>& list() const { return list_; }
    int64_t index() const { return index_; }
    std::string currentName() const override;
    int sizeChanges() const { return sizeChanges_; }
    bool fullScreen() const { return fullScreen_; }

  private:
    bool music_;
    std::vector<BRFileModel> list_;
    int64_t index_ = 0;
    int sizeChanges_ = 0;
    bool fullScreen_ = false;
    Gtk::Box stage_{Gtk::Orientation::VERTICAL, 6};
    Gtk::Label title_;
    Gtk::Label detail_;
    Gtk::ScrolledWindow scroller_;
    Gtk::ListBox rows_;
};
