#include "media/ui/BRPlayerAnimation.h"

#include "platform/Dispatch.h"

#include <algorithm>
#include <cmath>

BRPlayerAnimation::BRPlayerAnimation(Gtk::Widget& widget, std::function<void(double)> apply)
    : widget_(widget), apply_(std::move(apply)) {}

BRPlayerAnimation::~BRPlayerAnimation() {
    // A managed widget's C++ destructor comes after GTK finalized it: its frames ended with it.
    if (tickId_ && widget_.gobj()) widget_.remove_tick_callback(tickId_);
}

double BRPlayerAnimation::eased(double p, Timing timing) {
    p = std::clamp(p, 0.0, 1.0);
    switch (timing) {
        case Timing::EaseIn:
            return p * p * p;
        case Timing::EaseInOut:
            return p < 0.5 ? 4 * p * p * p : 1 - std::pow(-2 * p + 2, 3) / 2;
        case Timing::Linear:
            break;
    }
    return p;
}

void BRPlayerAnimation::start(double from, double to, double seconds, Timing timing) {
    from_ = from;
    to_ = to;
    seconds_ = seconds;
    timing_ = timing;
    start_ = dispatch::clock().now();
    value_ = from;
    apply_(value_);
    if (!tickId_) {
        tickId_ = widget_.add_tick_callback(
            [this](const Glib::RefPtr<Gdk::FrameClock>&) { return tick(); });
    }
}

bool BRPlayerAnimation::tick() {
    const double progress = seconds_ > 0 ? (dispatch::clock().now() - start_) / seconds_ : 1.0;
    value_ = from_ + (to_ - from_) * eased(progress, timing_);
    apply_(value_);
    if (progress < 1.0) return true;
    tickId_ = 0;
    return false;
}
