/*
 * Drives a value from one number to another with a GTK tick callback on the clock widget. start()
 * stores the run and registers onTick(), which passes each frame's time to tick(); that reports
 * eased values until the time is up, and finish() then reports the exact end value and calls done.
 * A nonzero tickId_ marks a run in progress.
 */
#include "media/ui/BRPlayerAnimation.h"

#include <algorithm>
#include <cmath>

BRPlayerAnimation::BRPlayerAnimation(Gtk::Widget& clock) : clock_(clock) {}

BRPlayerAnimation::~BRPlayerAnimation() {
    cancel();
}

void BRPlayerAnimation::start(double from, double to, double seconds, Curve curve,
                              std::function<void(double)> update, std::function<void()> done) {
    cancel();
    from_ = from;
    to_ = to;
    seconds_ = seconds;
    curve_ = curve;
    update_ = std::move(update);
    done_ = std::move(done);
    // -1 means no frame seen yet: the first tick sets the start, so a delay before it does not
    // shorten the run.
    startTime_ = -1;
    // Also keeps tick() from dividing by a zero duration.
    if (!clock_.get_mapped() || seconds <= 0) {
        finish();
        return;
    }
    if (update_) update_(from_);
    tickId_ =
        gtk_widget_add_tick_callback(clock_.gobj(), &BRPlayerAnimation::onTick, this, nullptr);
}

void BRPlayerAnimation::cancel() {
    // A widget on its way out has no tick callbacks left to remove.
    if (tickId_ && clock_.gobj() && GTK_IS_WIDGET(clock_.gobj())) {
        gtk_widget_remove_tick_callback(clock_.gobj(), tickId_);
    }
    tickId_ = 0;
}

gboolean BRPlayerAnimation::onTick(GtkWidget*, GdkFrameClock* clock, gpointer self) {
    return static_cast<BRPlayerAnimation*>(self)->tick(gdk_frame_clock_get_frame_time(clock))
               ? G_SOURCE_CONTINUE
               : G_SOURCE_REMOVE;
}

bool BRPlayerAnimation::tick(int64_t frameTime) {
    if (startTime_ < 0) startTime_ = frameTime;
    // Frame times are in microseconds: 250000 after the start of a 0.5 second run gives t = 0.5.
    const double t = std::clamp((frameTime - startTime_) / 1e6 / seconds_, 0.0, 1.0);
    if (t >= 1.0) {
        // Cleared before finish(), so that done may call start(): the new run's id is then kept,
        // and returning false removes only this callback.
        tickId_ = 0;
        finish();
        return false;
    }
    if (update_) update_(from_ + (to_ - from_) * eased(t, curve_));
    return true;
}

double BRPlayerAnimation::eased(double progress, Curve curve) {
    const double t = std::clamp(progress, 0.0, 1.0);
    switch (curve) {
        case Curve::EaseIn:
            return t * t;
        case Curve::EaseOut:
            return 1 - (1 - t) * (1 - t);
        case Curve::EaseInOut:
            // Two cubic halves that meet at 0.5: t = 0.25 gives 0.0625 and t = 0.75 gives 0.9375.
            return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
        case Curve::Linear:
            break;
    }
    return t;
}

void BRPlayerAnimation::finish() {
    // Held locally because either callback may call start(), which replaces the members while they
    // run.
    auto update = update_;
    auto done = std::move(done_);
    done_ = nullptr;
    if (update) update(to_);
    if (done) done();
}
