/*
 * Consumes clicks, scrolling and key presses in the capture phase, before the event goes further,
 * and counts them in swallowed_. Clicks are stopped by claiming their sequence, scrolling and keys
 * by returning true from the handler. A click also takes the focus, because key events travel
 * towards the focused widget.
 */
#include "shell/ui/ZMUnableView.h"

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/gestureclick.h>

ZMUnableView::ZMUnableView() {
    set_expand(true);
    set_can_target(true);
    set_focusable(true);

    auto clicks = Gtk::GestureClick::create();
    clicks->set_button(0);  // every button
    clicks->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    clicks->signal_pressed().connect([this, clicks = clicks.get()](int, double, double) {
        ++swallowed_;
        // Without the claim, other gestures could still act on the same press.
        clicks->set_state(Gtk::EventSequenceState::CLAIMED);
        // The key controller below sees keys while the focus is here.
        grab_focus();
    });
    clicks->signal_released().connect([this, clicks = clicks.get()](int, double, double) {
        clicks->set_state(Gtk::EventSequenceState::CLAIMED);
    });
    add_controller(clicks);

    auto scroll = Gtk::EventControllerScroll::create();
    scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    scroll->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The final false connects the handler ahead of the default one, so its result decides whether
    // the event stops.
    scroll->signal_scroll().connect(
        [this](double, double) {
            ++swallowed_;
            return true;
        },
        false);
    add_controller(scroll);

    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint, guint, Gdk::ModifierType) {
            ++swallowed_;
            return true;
        },
        false);
    keys->signal_key_released().connect([](guint, guint, Gdk::ModifierType) {});
    add_controller(keys);

    // Pointer motion stops here too: a widget beneath an overlaid one is never picked.
    auto motion = Gtk::EventControllerMotion::create();
    add_controller(motion);
    set_cursor(Gdk::Cursor::create("default"));
}
