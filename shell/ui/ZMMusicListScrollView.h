// The playlist's scroll view: its content lies under the whole bounds and two ZMMusicListScroller
// bars lie over it, vertical at the right edge and horizontal at the bottom, in place of the
// toolkit's own.
#pragma once

#include "shell/ui/ZMMusicListScroller.h"

#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

class ZMMusicListScrollView : public Gtk::Overlay {
  public:
    ZMMusicListScrollView();

    void setDocumentView(Gtk::Widget& content);
    Gtk::ScrolledWindow& scrolledWindow() { return scrolled_; }
    ZMMusicListScroller& verticalScroller() { return *vertical_; }
    ZMMusicListScroller& horizontalScroller() { return *horizontal_; }
    // The bars show only while the list scrolls or the pointer is over them.
    void setAutohidesScrollers(bool autohides);
    // Replaces a bar (a subclass of the scroller, say); the view keeps it.
    void setVerticalScroller(ZMMusicListScroller* scroller);
    void setHorizontalScroller(ZMMusicListScroller* scroller);

  private:
    void place(ZMMusicListScroller* scroller, bool vertical);

    Gtk::ScrolledWindow scrolled_;
    ZMMusicListScroller* vertical_ = nullptr;
    ZMMusicListScroller* horizontal_ = nullptr;
    bool autohides_ = false;
};
