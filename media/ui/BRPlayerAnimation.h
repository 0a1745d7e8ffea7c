// A value moving from one number to another over a time on the program clock, redrawn on the
// widget's frame clock: the players' fades and slides. The model that asked for it decides when
// it ends (its own timer on the same clock); this only draws the way there.
#pragma once

#include <gtkmm/widget.h>

#include <functional>

class BRPlayerAnimation {
  public:
    enum class Timing { Linear, EaseIn, EaseInOut };

    // `apply` is called with each value, on `widget`'s frames.
    BRPlayerAnimation(Gtk::Widget& widget, std::function<void(double)> apply);
    ~BRPlayerAnimation();
    BRPlayerAnimation(const BRPlayerAnimation&) = delete;
    BRPlayerAnimation& operator=(const BRPlayerAnimation&) = delete;

    void start(double from, double to, double seconds, Timing timing);
    bool running() const { return tickId_ != 0; }
    double value() const { return value_; }

    // The eased share of the way after `progress` (0 to 1) of the time.
    static double eased(double progress, Timing timing);

  private:
    bool tick();

    Gtk::Widget& widget_;
    std::function<void(double)> apply_;
    double from_ = 0;
    double to_ = 0;
    double start_ = 0;
    double seconds_ = 0;
    double value_ = 0;
    Timing timing_ = Timing::Linear;
    guint tickId_ = 0;
};
