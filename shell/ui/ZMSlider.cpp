/*
 * Feeds pointer input to the slider model and paints the frames the model computes. The motion and
 * drag controllers call the pointer methods, which keep the last position and pass it on; the
 * model answers through needsDisplay and setCursor. One press runs through pressed(), any number
 * of dragged() calls and released(). If the drag ends at the widget's edge, dragEndedByExit_ mutes
 * the rest of that press.
 */
#include "shell/ui/ZMSlider.h"

#include "shell/ui/ZMControlSupport.h"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/snapshot.h>

ZMSlider::ZMSlider() : Glib::ObjectBase("ZMSlider") {
    add_css_class("zm-slider");
    // Drawing past the allocation, such as the outline around the knob, is not clipped.
    set_overflow(Gtk::Overflow::VISIBLE);
    model_.needsDisplay = [this] { queue_draw(); };
    model_.setCursor = [this](ZMCursor cursor) { zm_controls::applyCursor(*this, cursor); };

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect([this](double x, double y) { pointerMoved(x, y); });
    motion->signal_leave().connect([this] { pointerLeft(); });
    add_controller(motion);

    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    // The lambda holds a raw pointer: a RefPtr kept in the gesture's own signal would form a
    // cycle, and the gesture would never be freed.
    drag->signal_drag_begin().connect([this, drag = drag.get()](double x, double y) {
        // Claiming the sequence denies it to gestures on the widgets around, so one press does not
        // also act there.
        drag->set_state(Gtk::EventSequenceState::CLAIMED);
        pressed(x, y);
    });
    drag->signal_drag_update().connect([this, drag = drag.get()](double dx, double dy) {
        // GTK reports offsets from the start point, while the model takes positions: a start at x
        // 40 with dx -15 gives 25.
        double x = 0, y = 0;
        drag->get_start_point(x, y);
        dragged(x + dx, y + dy);
    });
    drag->signal_drag_end().connect([this, drag = drag.get()](double dx, double dy) {
        double x = 0, y = 0;
        drag->get_start_point(x, y);
        released(x + dx, y + dy);
    });
    add_controller(drag);
}

ZMSlider::~ZMSlider() = default;

void ZMSlider::setSelectColor(const ZMColor& color) {
    selectColor_ = color;
    queue_draw();
}

void ZMSlider::setUnSelectColor(const ZMColor& color) {
    unSelectColor_ = color;
    queue_draw();
}

void ZMSlider::setValueColor(const ZMColor& color) {
    valueColor_ = color;
    queue_draw();
}

void ZMSlider::pointerMoved(double x, double y) {
    lastX_ = x;
    lastY_ = y;
    model_.mouseMoved(x, y);
}

void ZMSlider::pointerLeft() {
    // While a press is held the pointer still belongs to the slider: leaving is seen by dragged().
    if (pressActive_) return;
    // The leave signal carries no coordinates, so the last known position stands in for them.
    model_.mouseExited(lastX_, lastY_);
}

void ZMSlider::pressed(double x, double y) {
    pressActive_ = true;
    dragEndedByExit_ = false;
    lastX_ = x;
    lastY_ = y;
    model_.mouseDown(x, y);
}

void ZMSlider::dragged(double x, double y) {
    lastX_ = x;
    lastY_ = y;
    // Once the drag has ended at the edge, coming back inside does not resume it; that takes a new
    // press.
    if (dragEndedByExit_) return;
    // The far edges count as outside: in a slider 120 wide, x 119.5 is inside and 120 is not.
    const bool outside = x < 0 || y < 0 || x >= get_width() || y >= get_height();
    if (outside && model_.isDragged()) {
        // Leaving the slider mid-drag ends the drag where the pointer left.
        dragEndedByExit_ = true;
        model_.mouseExited(x, y);
        return;
    }
    model_.mouseDragged(x, y);
}

void ZMSlider::released(double x, double y) {
    pressActive_ = false;
    // mouseExited() has already ended this drag, so the model gets no mouseUp() as well.
    if (dragEndedByExit_) {
        dragEndedByExit_ = false;
        return;
    }
    model_.mouseUp(x, y);
}

void ZMSlider::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    // True when the measured direction is the one the track runs in: horizontal for a horizontal
    // slider, vertical for a vertical one.
    const bool along = (orientation == Gtk::Orientation::HORIZONTAL) != model_.isVertical();
    minimum = along ? 20 : static_cast<int>(2 * model_.padding() + model_.hoverKnobSize());
    natural = along ? 120 : minimum;
}

void ZMSlider::size_allocate_vfunc(int width, int height, int) {
    model_.layout(width, height);
}

void ZMSlider::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double width = get_width(), height = get_height();
    if (width <= 0) return;
    // A redraw can come without a new allocation, so the frames are worked out again from the
    // model's present state.
    const auto& frames = model_.layout(width, height);
    const ZMRect& track = frames.track;
    const ZMRect& selected = frames.selected;
    if (!model_.isVertical()) {
        const double mid = track.y + track.height / 2;
        zm_controls::appendRoundCapLine(s, track.x, mid, track.maxX(), mid, track.height,
                                        unSelectColor_);
        zm_controls::appendRoundCapLine(s, selected.x, mid, selected.maxX(), mid, selected.height,
                                        selectColor_);
    } else {
        const double mid = track.x + track.width / 2;
        zm_controls::appendRoundCapLine(s, mid, track.maxY(), mid, track.y, track.width,
                                        unSelectColor_);
        zm_controls::appendRoundCapLine(s, mid, selected.maxY(), mid, selected.y, selected.width,
                                        selectColor_);
    }
    const ZMRect& knob = frames.knob;
    zm_controls::appendRoundedFill(s, knob, knob.width / 2, valueColor_);
    // The outline is stroked on the oval's edge: half of its width lies outside.
    const ZMRect outline = knob.insetBy(-0.5, -0.5);
    // A knob 12 wide gets an outline 13 wide with radius 6.5, so the border follows the knob's
    // curve.
    zm_controls::appendRoundedBorder(s, outline, outline.width / 2, 1.0, unSelectColor_);
}
