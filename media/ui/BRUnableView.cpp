/*
 * Claims pointer presses of every button and the start of drags, so other gestures in the same
 * event sequence are denied; the press handler also counts.
 */
#include "media/ui/BRUnableView.h"

#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>

BRUnableView::BRUnableView() {
    set_can_target(true);
    auto click = Gtk::GestureClick::create();
    // Button 0 makes the gesture react to every button.
    click->set_button(0);
    click->signal_pressed().connect([this, gesture = click.get()](int, double, double) {
        ++swallowed_;
        gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    });
    add_controller(click);
    auto drag = Gtk::GestureDrag::create();
    drag->signal_drag_begin().connect([gesture = drag.get()](double, double) {
        gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    });
    add_controller(drag);
}
