// The video player's title bar: 56 points at the top of the player in the panel colour, the
// file's name, and the window's buttons (the window has no title bar of its own), the name and
// the buttons on one band that stands a fixed distance below the top. Dragging it moves the
// window. The player slides it out and in.
#pragma once

#include "media/BRMoviePlayerBarsModel.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/windowcontrols.h>
#include <gtkmm/windowhandle.h>

class BRPlayerTitleBar : public Gtk::WindowHandle {
  public:
    static constexpr int kTitleInset = 83;
    static constexpr int kFullScreenTitleInset = 20;

    BRPlayerTitleBar();

    void setTitleStr(const std::string& title);
    std::string title() const { return titleLab_.get_text(); }
    void enterFullScreen();
    void existFullScreen();
    int titleDesLeftConstraint() const { return titleLab_.get_margin_start(); }
    // The window buttons' distance from the top.
    void setWindowButtonsTop(int top);
    int windowButtonsTop() const { return band_.get_margin_top(); }
    Gtk::Label& titleLab() { return titleLab_; }
    Gtk::WindowControls& endControls() { return endControls_; }

    BRMoviePlayerBars::Slide& slide() { return slide_; }

  private:
    Gtk::Box band_{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::Label titleLab_;
    Gtk::WindowControls startControls_{Gtk::PackType::START};
    Gtk::WindowControls endControls_{Gtk::PackType::END};
    BRMoviePlayerBars::Slide slide_;
};
