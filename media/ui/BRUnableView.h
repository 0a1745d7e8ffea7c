// A view that swallows the pointer presses, drags and releases that reach it, so they go
// neither to the views behind it nor further up.
#pragma once

#include <gtkmm/box.h>

class BRUnableView : public Gtk::Box {
  public:
    BRUnableView();
    // Presses it has swallowed (tests).
    int swallowed() const { return swallowed_; }

  private:
    int swallowed_ = 0;
};
