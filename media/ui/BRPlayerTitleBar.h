// The video player's title bar: 56 points at the top of the player in the panel colour, the
// file's name, and the window's buttons (the window has no title bar of its own). Dragging it
// moves the window. The player slides it out and in.
#pragma once

#include "media/BRMoviePlayerBarsModel.h"

#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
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
    int windowButtonsTop() const { return startControls_.get_margin_top(); }

    BRMoviePlayerBars::Slide& slide() { return slide_; }

  private:
    Gtk::Overlay stack_;
    Gtk::Label titleLab_;
    Gtk::WindowControls startControls_{Gtk::PackType::START};
    Gtk::WindowControls endControls_{Gtk::PackType::END};
    BRMoviePlayerBars::Slide slide_;
};
