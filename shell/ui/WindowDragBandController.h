// Puts a WindowDragBand on a page: a capture-phase drag gesture on the page's widget that keeps
// the presses of the band from the page, asks the window manager to move the window once a held
// press is dragged past the threshold, and toggles the window's maximized state on a double click
// where the band's options ask for it. Presses below the band reach the page untouched.
#pragma once

#include "shell/WindowDragBand.h"

#include <gtkmm/widget.h>

#include <functional>

class WindowDragBandController {
  public:
    // A request to move a window, with the press that started it (surface coordinates).
    struct MoveRequest {
        GdkToplevel* toplevel = nullptr;
        GdkDevice* device = nullptr;
        unsigned button = 0;
        double x = 0;
        double y = 0;
        uint32_t time = 0;
    };
    // How moves and maximize toggles reach the window manager; tests observe them here.
    struct Actions {
        std::function<void(const MoveRequest&)> beginMove;
        std::function<void(Gtk::Window&)> toggleMaximize;
    };
    // Replaces the actions for the whole process (empty members: the window manager's again).
    static void setActions(Actions actions);

    // Puts the band on `page`; `bandHeight` is read at each press. The gesture lives as long as
    // the widget.
    static void attach(Gtk::Widget& page, WindowDragBand::Options options,
                       std::function<double()> bandHeight);
};
