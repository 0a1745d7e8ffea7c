// A view that takes every pointer, scroll and key event over it, so nothing beneath it can be
// used while it is shown.
#pragma once

#include <gtkmm/widget.h>

class ZMUnableView : public Gtk::Widget {
  public:
    ZMUnableView();
    // Events it has swallowed (for tests).
    int swallowed() const { return swallowed_; }

  private:
    int swallowed_ = 0;
};
