/*
 * Turns presses on a page into window moves and maximize toggles. One drag gesture sits on the
 * page, and its begin, update and end handlers share a BandState. Begin asks the band what to do
 * with the press and may store it in held; update turns held into a move once the drag is long
 * enough; end drops it. Moves and toggles try the process-wide actions first and fall back to GDK
 * and GTK.
 */
#include "shell/ui/WindowDragBandController.h"

#include <gtkmm/gesturedrag.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>

namespace {

WindowDragBandController::Actions& actionsSlot() {
    static WindowDragBandController::Actions actions;
    return actions;
}

void beginMove(const WindowDragBandController::MoveRequest& request) {
    if (actionsSlot().beginMove) {
        actionsSlot().beginMove(request);
        return;
    }
    gdk_toplevel_begin_move(request.toplevel, request.device, static_cast<int>(request.button),
                            request.x, request.y, request.time);
}

void toggleMaximize(Gtk::Window& window) {
    if (actionsSlot().toggleMaximize) {
        actionsSlot().toggleMaximize(window);
        return;
    }
    if (window.is_maximized()) {
        window.unmaximize();
    } else {
        window.maximize();
    }
}

// Owned jointly by the three gesture handlers through a shared_ptr, so it lives until the last of
// them is gone.
struct BandState {
    explicit BandState(WindowDragBand::Options options) : band(options) {}
    WindowDragBand band;
    std::function<double()> bandHeight;
    // The press the band holds until it is dragged far enough or let go (its window is filled
    // in when the move starts).
    std::optional<WindowDragBandController::MoveRequest> held;
};

WindowDragBand::Options withDesktopSettings(WindowDragBand::Options options) {
    if (auto settings = Gtk::Settings::get_default()) {
        int time = 0, distance = 0, threshold = 0;
        g_object_get(settings->gobj(), "gtk-double-click-time", &time, "gtk-double-click-distance",
                     &distance, "gtk-dnd-drag-threshold", &threshold, nullptr);
        // A setting replaces the caller's option only when it is positive: a drag threshold of 8
        // is taken over, while 0 leaves the option as passed in.
        if (time > 0) options.doubleClickTimeMs = static_cast<uint32_t>(time);
        if (distance > 0) options.doubleClickDistance = distance;
        if (threshold > 0) options.dragThreshold = threshold;
    }
    return options;
}

}  // namespace

void WindowDragBandController::setActions(Actions actions) {
    actionsSlot() = std::move(actions);
}

void WindowDragBandController::attach(Gtk::Widget& page, WindowDragBand::Options options,
                                      std::function<double()> bandHeight) {
    auto state = std::make_shared<BandState>(withDesktopSettings(options));
    state->bandHeight = std::move(bandHeight);

    auto drag = Gtk::GestureDrag::create();
    drag->set_button(0);  // every button: the band decides, other buttons go to the page
    // Capture runs from the window down, so the gesture sees a press before the widgets inside the
    // page do.
    drag->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The handlers capture plain pointers: a RefPtr to the gesture inside its own handler would
    // keep it alive for good.
    GtkGesture* gesture = GTK_GESTURE(drag->gobj());
    Gtk::Widget* widget = &page;

    drag->signal_drag_begin().connect([state, gesture, widget](double x, double y) {
        state->held.reset();
        GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
        const unsigned button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
        const uint32_t time = event ? gdk_event_get_time(event) : GDK_CURRENT_TIME;
        // The height is refreshed before the press is judged, as it may have changed since the
        // last one; without a function it is 0.
        state->band.setBandHeight(state->bandHeight ? state->bandHeight() : 0);
        const auto action = state->band.press({x, y, button, time});
        if (action == WindowDragBand::Action::PassToPage) {
            gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_DENIED);
            return;
        }
        gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
        if (action == WindowDragBand::Action::ToggleMaximize) {
            if (auto* window = dynamic_cast<Gtk::Window*>(widget->get_root())) {
                toggleMaximize(*window);
            }
            return;
        }
        // Where the press went down, in the coordinates of the window's surface.
        GtkNative* native = gtk_widget_get_native(widget->gobj());
        // The press is already claimed here, but with held empty the drag that follows starts no
        // move.
        if (!native) return;
        double surfaceX = 0, surfaceY = 0;
        gtk_widget_translate_coordinates(widget->gobj(), GTK_WIDGET(native), x, y, &surfaceX,
                                         &surfaceY);
        double offsetX = 0, offsetY = 0;
        gtk_native_get_surface_transform(native, &offsetX, &offsetY);
        // Widget coordinates become surface ones in two steps: a press at (100, 10) that lies at
        // (100, 50) in the native widget, with a surface transform of (12, 12), is stored as (112,
        // 62).
        state->held =
            WindowDragBandController::MoveRequest{nullptr,
                                                  event ? gdk_event_get_device(event) : nullptr,
                                                  button,
                                                  surfaceX + offsetX,
                                                  surfaceY + offsetY,
                                                  time};
    });

    drag->signal_drag_update().connect([state, gesture, widget](double dx, double dy) {
        if (!state->held || !state->band.movedPastThreshold(dx, dy)) return;
        WindowDragBandController::MoveRequest request = *state->held;
        // Cleared before the move starts, so one press asks for at most one move even if more
        // updates arrive; the copy in request stays valid.
        state->held.reset();
        GtkNative* native = gtk_widget_get_native(widget->gobj());
        GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
        if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
        // The window manager takes the pointer from here on.
        gtk_event_controller_reset(GTK_EVENT_CONTROLLER(gesture));
        request.toplevel = GDK_TOPLEVEL(surface);
        beginMove(request);
    });

    drag->signal_drag_end().connect([state](double, double) { state->held.reset(); });
    page.add_controller(drag);
}
