/*
 * Translates GTK pointer, click and key events into calls on the model, which decides what they
 * mean. Pointer and click controllers belong to the view from construction, while the key
 * controller sits on the window between installMonitor() and removeMonitor(). The boolean results
 * travel back to GTK: a true one claims the click or stops the key from going further.
 */
#include "media/ui/BRListenMouseView.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/native.h>

namespace {

// The players' key codes for the keys they use.
int playerKeyCode(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Left:
            return BRListenMouseModel::kKeyLeft;
        case GDK_KEY_Right:
            return BRListenMouseModel::kKeyRight;
        case GDK_KEY_Up:
            return BRListenMouseModel::kKeyUp;
        case GDK_KEY_Down:
            return BRListenMouseModel::kKeyDown;
        case GDK_KEY_space:
            return BRListenMouseModel::kKeySpace;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            return BRListenMouseModel::kKeyReturn;
        case GDK_KEY_Escape:
            return BRListenMouseModel::kKeyEscape;
        default:
            return -1;
    }
}

}  // namespace

BRListenMouseView::BRListenMouseView() : model_(BRListenMouseModel::create()) {
    set_hexpand(true);
    set_vexpand(true);
    set_can_target(true);
    add_css_class("listen-mouse-view");
    model_->setCursorHidden = [this](bool hidden) {
        if (hidden) {
            // "none" is the named cursor that draws nothing; a null cursor makes the view use its
            // parent's again.
            set_cursor("none");
        } else {
            set_cursor(Glib::RefPtr<Gdk::Cursor>());
        }
    };

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { pointerEntered(); });
    motion->signal_leave().connect([this] { pointerLeft(); });
    motion->signal_motion().connect([this](double, double) { pointerMoved(); });
    add_controller(motion);

    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    // The handler captures a plain pointer because a RefPtr held in the gesture's own signal would
    // keep the gesture alive for good.
    click->signal_pressed().connect([this, gesture = click.get()](int count, double x, double y) {
        if (pressed(x, y, count)) gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    });
    add_controller(click);
}

BRListenMouseView::~BRListenMouseView() {
    removeMonitor();
}

void BRListenMouseView::installMonitor(Gtk::Window& window) {
    // A second call does nothing, even with another window; removeMonitor() has to come first.
    if (keyMonitor_) return;
    model_->restoreMonitor();
    keyMonitor_ = Gtk::EventControllerKey::create();
    // In the capture phase the window's controller gets a key before the focused child widget
    // does, so a focused button does not take Space or Return first.
    keyMonitor_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keyMonitor_->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) { return keyPressed(keyval); }, false);
    window.add_controller(keyMonitor_);
    monitoredWindow_ = &window;
}

void BRListenMouseView::removeMonitor() {
    model_->removeMonitor();
    // The window is held as a plain pointer, so it must still exist at this point. Resetting both
    // members afterwards makes a repeated call harmless and lets installMonitor() work again.
    if (keyMonitor_ && monitoredWindow_) monitoredWindow_->remove_controller(keyMonitor_);
    keyMonitor_.reset();
    monitoredWindow_ = nullptr;
}

void BRListenMouseView::pointerEntered() {
    model_->mouseEntered();
}

void BRListenMouseView::pointerLeft() {
    model_->mouseExited();
}

void BRListenMouseView::pointerMoved() {
    model_->mouseMoved();
}

bool BRListenMouseView::pressed(double x, double y, int clickCount) {
    lastPress_ = {x, y};
    // The model measures from the window's bottom-left corner.
    auto* root = dynamic_cast<Gtk::Widget*>(get_root());
    // GTK counts y downwards from the top, so it is flipped: in a window 600 high, a press at y =
    // 100 reaches the model as 500. Without a root the view's own coordinates and size are used.
    double wx = x, wy = y;
    if (root) translate_coordinates(*root, x, y, wx, wy);
    const double width = root ? root->get_width() : get_width();
    const double height = root ? root->get_height() : get_height();
    return model_->mouseDown(wx, height - wy, width, clickCount);
}

bool BRListenMouseView::keyPressed(guint keyval) {
    int code = playerKeyCode(keyval);
    // Other keys return false and go on to the rest of the window. The test must precede the cast,
    // which would turn -1 into 65535.
    if (code < 0) return false;
    return model_->keyDown(static_cast<uint16_t>(code));
}
