// One running animation of a value on a widget's frame clock: from one number to another over a
// duration, eased in, out, both or not at all, calling back on every frame and once at the end. A
// widget that is not on screen has no frames: the animation then jumps to its end at once.
#pragma once

#include <gtkmm/widget.h>

#include <functional>

class BRPlayerAnimation {
  public:
    enum class Curve { Linear, EaseIn, EaseOut, EaseInOut };

    explicit BRPlayerAnimation(Gtk::Widget& clock);
    ~BRPlayerAnimation();
    BRPlayerAnimation(const BRPlayerAnimation&) = delete;
    BRPlayerAnimation& operator=(const BRPlayerAnimation&) = delete;

    // Replaces a running animation (which does not call its end).
    void start(double from, double to, double seconds, Curve curve,
               std::function<void(double value)> update, std::function<void()> done);
    void cancel();
    bool running() const { return tickId_ != 0; }

    // The eased share of the way after `progress` (0 to 1) of the time.
    static double eased(double progress, Curve curve);

  private:
    static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
    bool tick(int64_t frameTime);
    void finish();

    Gtk::Widget& clock_;
    guint tickId_ = 0;
    int64_t startTime_ = -1;
    double from_ = 0;
    double to_ = 0;
    double seconds_ = 0;
    Curve curve_ = Curve::Linear;
    std::function<void(double)> update_;
    std::function<void()> done_;
};
