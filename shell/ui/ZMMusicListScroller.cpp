/*
 * Implements a scroll bar that keeps no position of its own: the knob is computed from the
 * adjustment each time, and input only changes the adjustment's value. That change comes back as a
 * signal, which repaints the bar and, with autohide on, shows it and starts the idle delay.
 * hitPart_ links a press to the drag and release after it. snapshot_vfunc() also refreshes
 * arrowPosition_, which the arrow and knob rectangles read, so these follow the layout of the last
 * draw.
 */
#include "shell/ui/ZMMusicListScroller.h"

#include "platform/UserDefaults.h"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/snapshot.h>

#include <cmath>

namespace {

using G = ZMMusicListScrollerGeometry;

void setColour(const Cairo::RefPtr<Cairo::Context>& cr, const G::Colour& c) {
    cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
}

// Adds a shape to the path: its arc then lines through its points, or its rectangle.
void addShape(const Cairo::RefPtr<Cairo::Context>& cr, const G::Shape& shape) {
    // Without a new sub-path, cairo would draw a line from the previous point to the start of the
    // arc.
    cr->begin_new_sub_path();
    if (shape.rect) {
        cr->rectangle(shape.rect->x, shape.rect->y, shape.rect->width, shape.rect->height);
        return;
    }
    if (shape.arc) {
        const G::Arc& a = *shape.arc;
        cr->arc(a.centre.x, a.centre.y, std::max(0.0, a.radius), a.startDegrees * M_PI / 180,
                a.endDegrees * M_PI / 180);
    }
    for (const G::Point& p : shape.points) cr->line_to(p.x, p.y);
    cr->close_path();
}

// Only the two round ends are given. Cairo joins the second arc to the first with a straight line,
// and closing the path adds the opposite side.
void addCapsule(const Cairo::RefPtr<Cairo::Context>& cr, const G::Capsule& capsule) {
    cr->begin_new_sub_path();
    for (const G::Arc* a : {&capsule.first, &capsule.second}) {
        cr->arc(a->centre.x, a->centre.y, std::max(0.0, a->radius), a->startDegrees * M_PI / 180,
                a->endDegrees * M_PI / 180);
    }
    cr->close_path();
}

// Fills the current path with a gradient running at `degrees` across its extents: 0 from left to
// right, 90 from bottom to top.
void fillWithGradient(const Cairo::RefPtr<Cairo::Context>& cr, const G::Gradient& gradient,
                      double degrees) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cr->get_fill_extents(x1, y1, x2, y2);
    // Cairo's y grows downwards, so bottom to top runs from y2 to y1. Any angle other than 90 is
    // treated as left to right.
    auto pattern = degrees == 90 ? Cairo::LinearGradient::create(x1, y2, x1, y1)
                                 : Cairo::LinearGradient::create(x1, y1, x2, y1);
    pattern->add_color_stop_rgba(0, gradient.from.red, gradient.from.green, gradient.from.blue,
                                 gradient.from.alpha);
    pattern->add_color_stop_rgba(1, gradient.to.red, gradient.to.green, gradient.to.blue,
                                 gradient.to.alpha);
    cr->set_source(pattern);
    // Filling also clears the path, so the next shape starts from an empty one.
    cr->fill();
}

}  // namespace

ZMMusicListScroller::ZMMusicListScroller(Gtk::Orientation orientation) : orientation_(orientation) {
    add_css_class("music-list-scroller");
    set_overflow(Gtk::Overflow::HIDDEN);

    auto drag = Gtk::GestureDrag::create();
    // The lambda holds a raw pointer because a RefPtr stored in the gesture's own signal would
    // keep the gesture alive for good.
    drag->signal_drag_begin().connect([this, gesture = drag.get()](double x, double y) {
        // Claiming the sequence keeps other gestures from acting on the same press.
        gesture->set_state(Gtk::EventSequenceState::CLAIMED);
        pressed(x, y);
    });
    drag->signal_drag_update().connect([this, gesture = drag.get()](double dx, double dy) {
        double x = 0, y = 0;
        gesture->get_start_point(x, y);
        // GTK reports offsets from the start point, while dragged() expects widget coordinates: a
        // press at 40 moved by 5 is passed on as 45.
        dragged(x + dx, y + dy);
    });
    drag->signal_drag_end().connect([this](double, double) { released(); });
    add_controller(drag);

    auto scroll = Gtk::EventControllerScroll::create();
    scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    scroll->signal_scroll().connect(
        [this](double dx, double dy) {
            // A plain wheel sends only dy, so the horizontal bar falls back to it when dx is 0.
            scrolled(horizontalBar() ? (dx != 0 ? dx : dy) : dy);
            return true;
        },
        false);
    add_controller(scroll);

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { pointerEntered(); });
    motion->signal_leave().connect([this] { pointerLeft(); });
    add_controller(motion);
}

ZMMusicListScroller::~ZMMusicListScroller() {
    // The adjustment can outlive this widget, and its handlers hold a raw this.
    adjustmentChanged_.disconnect();
    valueChanged_.disconnect();
}

bool ZMMusicListScroller::isCompatibleWithOverlayScrollers() const {
    // This compares the dynamic type, so a subclass gets false unless it overrides the method, and
    // setAutohides(true) then leaves autohides_ false.
    return typeid(*this) == typeid(ZMMusicListScroller);
}

void ZMMusicListScroller::setAdjustment(const Glib::RefPtr<Gtk::Adjustment>& adjustment) {
    // The old adjustment must stop calling here before it is replaced. A null adjustment is
    // allowed: scrollable() is then false and the bar stays invisible.
    adjustmentChanged_.disconnect();
    valueChanged_.disconnect();
    adjustment_ = adjustment;
    if (adjustment_) {
        adjustmentChanged_ = adjustment_->signal_changed().connect([this] {
            updateShown();
            queue_draw();
        });
        // A new value means the list moved, so it counts as activity. A change of range only
        // checks again whether there is anything to scroll.
        valueChanged_ = adjustment_->signal_value_changed().connect([this] {
            activity();
            queue_draw();
        });
    }
    updateShown();
    queue_draw();
}

void ZMMusicListScroller::setAutohides(bool autohides) {
    autohides_ = autohides && isCompatibleWithOverlayScrollers();
    if (autohides_) {
        // The bar starts hidden and waits for the first activity. When autohide is off,
        // updateShown() ignores shown_.
        shown_ = false;
    }
    updateShown();
}

void ZMMusicListScroller::setArrowsPosition(Geometry::ArrowsPosition position) {
    arrowsPosition_ = position;
    queue_draw();
}

bool ZMMusicListScroller::scrollable() const {
    // The half pixel absorbs rounding: content 300.4 long in a page of 300 does not count as
    // scrollable, while 301 does.
    return adjustment_ &&
           adjustment_->get_upper() - adjustment_->get_lower() > adjustment_->get_page_size() + 0.5;
}

bool ZMMusicListScroller::arrowsShown() const {
    // Arrows come only when the preference names a layout with arrows; otherwise the bar is
    // the overlay kind, without them.
    if (arrowsPosition_ == Geometry::ArrowsPosition::None) return false;
    const auto variant = UserDefaults::standardUserDefaults().objectForKey(kScrollBarVariantKey);
    // A preference that is unset or not a string means no arrows. It is read on each call, so a
    // change needs no notification.
    if (!variant || !variant->is_string()) return false;
    const std::string name = variant->get<std::string>();
    return name == "DoubleMax" || name == "Single";
}

ZMMusicListScroller::Geometry::Rect ZMMusicListScroller::decrementLineRect() const {
    if (!arrowsShown()) return {};
    const double t = kThickness;
    const double len = length();
    const bool doubleMax = arrowPosition_ == "DoubleMax";
    // "DoubleMax" puts both arrows at the far end. With a length of 200 and a thickness of 13,
    // this one starts at 174 and the increment arrow at 187. In other layouts this one starts at
    // 0.
    const double at = doubleMax ? len - 2 * t : 0;
    return horizontalBar() ? Geometry::Rect{at, 0, t, t} : Geometry::Rect{0, at, t, t};
}

ZMMusicListScroller::Geometry::Rect ZMMusicListScroller::incrementLineRect() const {
    if (!arrowsShown()) return {};
    const double t = kThickness;
    const double at = length() - t;
    return horizontalBar() ? Geometry::Rect{at, 0, t, t} : Geometry::Rect{0, at, t, t};
}

std::pair<double, double> ZMMusicListScroller::slot() const {
    const double len = length();
    if (!arrowsShown()) return {0, len};
    const double t = kThickness;
    // For a length of 200 this gives 0 to 174 with "DoubleMax", and 13 to 187 with an arrow at
    // each end.
    return arrowPosition_ == "DoubleMax" ? std::pair{0.0, len - 2 * t} : std::pair{t, len - t};
}

ZMMusicListScroller::Geometry::Rect ZMMusicListScroller::knobRect() const {
    // Past this check the total exceeds the page, so the divisions below are never by zero.
    if (!scrollable()) return {};
    const auto [start, end] = slot();
    const double room = std::max(0.0, end - start);
    const double total = adjustment_->get_upper() - adjustment_->get_lower();
    const double page = adjustment_->get_page_size();
    // The knob takes the page's share of the slot. With room 200, page 200 and total 1000 it is 40
    // long. A total of 10000 would give 4, which is raised to 18, but never beyond the room
    // itself.
    const double knob = std::min(room, std::max(kMinKnobLength, room * page / total));
    const double travel = total - page;
    const double fraction =
        travel > 0 ? (adjustment_->get_value() - adjustment_->get_lower()) / travel : 0;
    // Continuing with the knob of 40, a value of 400 out of a travel of 800 is a fraction of 0.5
    // and puts it at 0.5 * (200 - 40) = 80. The clamp keeps it inside the slot.
    const double at = start + std::clamp(fraction, 0.0, 1.0) * (room - knob);
    const double across = horizontalBar() ? get_height() : get_width();
    // Inset by one pixel on each side, so a bar 13 thick has a knob 11 thick.
    return horizontalBar() ? Geometry::Rect{at, 1, knob, across - 2}
                           : Geometry::Rect{1, at, across - 2, knob};
}

ZMMusicListScroller::Geometry::UsableParts ZMMusicListScroller::usableParts() const {
    return Geometry::usableParts(arrowsPosition_, horizontalBar(), length(), knobRect(),
                                 decrementLineRect(), incrementLineRect());
}

void ZMMusicListScroller::measure_vfunc(Gtk::Orientation orientation, int, int& minimum,
                                        int& natural, int& minimumBaseline,
                                        int& naturalBaseline) const {
    const bool across = orientation != orientation_;
    // Only the thickness is requested. The length is 0 here and comes from whatever the parent
    // allocates.
    minimum = natural = across ? kThickness : 0;
    minimumBaseline = naturalBaseline = -1;
}

void ZMMusicListScroller::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const double width = get_width();
    const double height = get_height();
    if (width <= 0 || height <= 0 || !scrollable()) return;
    const auto variant = UserDefaults::standardUserDefaults().objectForKey(kScrollBarVariantKey);
    // Must come before the rectangles are computed, since knobRect() and both arrow rectangles
    // read arrowPosition_.
    arrowPosition_ = Geometry::arrowPosition(
        arrowsPosition_,
        variant && variant->is_string() ? std::optional(variant->get<std::string>()) : std::nullopt,
        arrowPosition_);
    // Painting takes its direction from the allocated size, whereas the rectangles use
    // orientation_.
    const bool horizontal = Geometry::isHoriz(width, height);
    auto cr = snapshot->append_cairo(Gdk::Rectangle(0, 0, get_width(), get_height()));

    // Background, track with its caps, knob, then the arrows.
    setColour(cr, Geometry::backgroundColour());
    cr->paint();
    cr->rectangle(0, 0, width, height);
    fillWithGradient(cr, Geometry::trackGradient(), Geometry::trackGradientDegrees(horizontal));
    for (const auto& cap : Geometry::caps({0, 0, width, height}, horizontal, arrowPosition_)) {
        addShape(cr, cap.shape);
        fillWithGradient(cr, Geometry::arrowNormalGradient(), cap.gradientDegrees);
    }
    const Geometry::Rect knob = knobRect();
    if (!Geometry::isEmpty(knob)) {
        addCapsule(cr, Geometry::capsule(knob, horizontal));
        setColour(cr, Geometry::strokeColour());
        cr->fill();
        // The outline is a filled capsule with a smaller one painted over it, which leaves a rim
        // one pixel wide: a knob 11 thick gets an inner one of 9.
        const Geometry::Rect inner{knob.x + 1, knob.y + 1, knob.width - 2, knob.height - 2};
        addCapsule(cr, Geometry::capsule(inner, horizontal));
        fillWithGradient(cr, Geometry::knobGradient(), Geometry::knobGradientDegrees(horizontal));
    }
    const Geometry::Rect decrement = decrementLineRect();
    const Geometry::Rect increment = incrementLineRect();
    if (Geometry::isEmpty(decrement) && Geometry::isEmpty(increment)) return;
    for (auto which : {Geometry::Arrow::Increment, Geometry::Arrow::Decrement}) {
        // Only 0 and 1 stand for arrows. A held knob or track (2 or 3) is passed as -1, so neither
        // arrow is highlighted for it.
        auto arrow =
            Geometry::arrow(which, Geometry::arrowHighlighted(which, hitPart_ <= 1 ? hitPart_ : -1),
                            horizontal, arrowPosition_, decrement, increment);
        if (!arrow) continue;
        addShape(cr, arrow->background);
        fillWithGradient(cr, arrow->gradient, arrow->gradientDegrees);
        cr->begin_new_sub_path();
        for (const auto& p : arrow->triangle) cr->line_to(p.x, p.y);
        cr->close_path();
        setColour(cr, Geometry::strokeColour());
        cr->fill();
        if (arrow->divider) {
            cr->move_to(arrow->divider->from.x, arrow->divider->from.y);
            cr->line_to(arrow->divider->to.x, arrow->divider->to.y);
            cr->set_line_width(1);
            cr->stroke();
        }
    }
}

void ZMMusicListScroller::pressed(double x, double y) {
    if (!scrollable()) return;
    activity();
    auto contains = [x, y](const Geometry::Rect& r) {
        return !Geometry::isEmpty(r) && r.contains(x, y);
    };
    const double along = horizontalBar() ? x : y;
    // At least 1, so that an arrow still moves the list when the adjustment has no step set.
    const double step = std::max(1.0, adjustment_->get_step_increment());
    if (contains(incrementLineRect())) {
        hitPart_ = 0;
        adjustment_->set_value(adjustment_->get_value() + step);
    } else if (contains(decrementLineRect())) {
        hitPart_ = 1;
        adjustment_->set_value(adjustment_->get_value() - step);
    } else if (contains(knobRect())) {
        hitPart_ = 2;
        // dragged() works from this point and value, so both are taken before anything moves.
        dragStart_ = along;
        dragStartValue_ = adjustment_->get_value();
    } else {
        // A press on the track pages towards it.
        hitPart_ = 3;
        const Geometry::Rect knob = knobRect();
        const double knobStart = horizontalBar() ? knob.x : knob.y;
        // Falls back to the visible page when no page increment is set.
        const double page = adjustment_->get_page_increment() > 0
                                ? adjustment_->get_page_increment()
                                : adjustment_->get_page_size();
        adjustment_->set_value(adjustment_->get_value() + (along < knobStart ? -page : page));
    }
    queue_draw();
}

// Maps the pointer's distance to a value. With a slot of 200, a knob of 40 and a travel of 800,
// moving 16 pixels gives 16 / 160 * 800 = 80. The distance counts from the press and not from the
// last event, so rounding does not add up, and only the knob's length matters here, not its
// current place.
void ZMMusicListScroller::dragged(double x, double y) {
    if (hitPart_ != 2 || !scrollable()) return;
    const auto [start, end] = slot();
    const Geometry::Rect knob = knobRect();
    const double room = (end - start) - (horizontalBar() ? knob.width : knob.height);
    // A knob that fills its slot has nowhere to go, and the division below would fail.
    if (room <= 0) return;
    const double travel =
        adjustment_->get_upper() - adjustment_->get_lower() - adjustment_->get_page_size();
    const double along = horizontalBar() ? x : y;
    adjustment_->set_value(dragStartValue_ + (along - dragStart_) / room * travel);
}

void ZMMusicListScroller::released() {
    // Until this reset, the idle callback keeps an autohiding bar on screen.
    hitPart_ = -1;
    queue_draw();
}

void ZMMusicListScroller::scrolled(double delta) {
    if (!scrollable()) return;
    const double step = std::max(1.0, adjustment_->get_step_increment());
    // One wheel notch moves three steps: a delta of 1 with a step of 10 moves the value by 30. GTK
    // clamps the value to the adjustment's range.
    adjustment_->set_value(adjustment_->get_value() + delta * step * 3);
}

void ZMMusicListScroller::pointerEntered() {
    pointerIn_ = true;
    activity();
}

void ZMMusicListScroller::pointerLeft() {
    pointerIn_ = false;
    // Leaving counts as activity too, so the bar stays for another idle period and does not vanish
    // at once.
    activity();
}

void ZMMusicListScroller::activity() {
    if (!autohides_) return;
    shown_ = true;
    updateShown();
    idle_.schedule(kIdleSeconds, [this] {
        // While the pointer is over the bar or a part is held, this starts another delay, so the
        // bar hides only when a delay ends with neither.
        if (pointerIn_ || hitPart_ >= 0) return activity();
        shown_ = false;
        updateShown();
    });
}

void ZMMusicListScroller::updateShown() {
    const bool visible = scrollable() && (!autohides_ || shown_);
    // Opacity is used and not visibility, so a hidden bar keeps its allocation and the rectangles
    // stay valid.
    set_opacity(visible ? 1.0 : 0.0);
    // An idle bar that is not drawn takes no presses: they reach the rows beneath it (their
    // delete buttons run under the bar). Scrolling the list shows it again.
    set_can_target(visible);
}
