// What a player window holds: the player's view, which the window controller hands the list,
// the window's size and full-screen changes and its close.
#pragma once

#include "media/BRFileModel.h"

#include <gtkmm/widget.h>

#include <string>
#include <vector>

class BRListenMouseView;

class BRPlayerContent {
  public:
    using Models = std::vector<BRFileModel>;

    virtual ~BRPlayerContent() = default;

    virtual Gtk::Widget& widget() = 0;
    // The overlay event view inside the content, under its bars; nullptr when the window lays
    // one over the whole content.
    virtual BRListenMouseView* listenMouseView() { return nullptr; }
    // Whether the content draws the window's title bar (with the window's buttons) itself.
    virtual bool drawsTitleBar() const { return false; }
    // What names the item in the window's own title bar in place of the plain title; nullptr
    // for the plain title. The window lets go of it when it closes.
    virtual Gtk::Widget* titleWidget() { return nullptr; }
    virtual void setWindowButtonsTop(int top) { (void)top; }
    virtual int windowButtonsTop() const { return 0; }

    // A list to play, starting at `index`.
    virtual void play(const Models& list, int64_t index) = 0;
    // The name of the current item.
    virtual std::string currentName() const = 0;
    virtual void windowEnterFullScreen() = 0;
    virtual void windowExistFullScreen() = 0;
    virtual void windowSizeChanged() = 0;
    // The window closes (by the user or by the program).
    virtual void windowWillClose() {}
};
