/*
 * Gives hand-drawn controls their input and their drawing steps. The install functions attach
 * event controllers that turn GTK signals into plain callbacks. The append functions add to the
 * caller's GtkSnapshot and leave its clip and transform as they found them; the line builds on the
 * rounded fill, the focus ring on the rounded border. controlFont feeds textLayout, whose layout
 * is measured by layoutSize and drawn by appendLayout.
 */
#include "shell/ui/ZMControlSupport.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/paintable.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace zm_controls {

void installPointerHandlers(Gtk::Widget& widget, PointerHandlers handlers) {
    auto motion = Gtk::EventControllerMotion::create();
    if (handlers.entered) {
        // The wrapper drops the pointer position that GTK passes; leave has no arguments, so its
        // handler is connected as it is.
        motion->signal_enter().connect([fn = handlers.entered](double, double) { fn(); });
    }
    if (handlers.moved) {
        motion->signal_motion().connect([fn = handlers.moved](double, double) { fn(); });
    }
    if (handlers.left) motion->signal_leave().connect(handlers.left);
    widget.add_controller(motion);
    if (!handlers.pressed) return;
    // The gesture never claims the press, so it goes on to the widgets beneath.
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect([fn = handlers.pressed](int, double, double) { fn(); });
    widget.add_controller(click);
}

void installKeyPress(Gtk::Widget& widget, std::function<void()> pressed) {
    // Without this the widget could not take the keyboard focus and no key would reach it.
    widget.set_focusable(true);
    auto keys = Gtk::EventControllerKey::create();
    // Connected ahead of the default handler (the false at the end). Returning true stops a
    // handled key from going further; other keys travel on.
    keys->signal_key_pressed().connect(
        [pressed = std::move(pressed)](guint keyval, guint, Gdk::ModifierType) {
            if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter && keyval != GDK_KEY_space)
                return false;
            pressed();
            return true;
        },
        false);
    widget.add_controller(keys);
    // Redraws on both gain and loss of focus, so a focus ring drawn by the control comes and goes
    // with it.
    widget.property_has_focus().signal_changed().connect([&widget] { widget.queue_draw(); });
}

Gdk::RGBA toRgba(const ZMColor& color) {
    return Gdk::RGBA(color.red, color.green, color.blue, color.alpha);
}

GdkRGBA toGdk(const ZMColor& color) {
    return GdkRGBA{static_cast<float>(color.red), static_cast<float>(color.green),
                   static_cast<float>(color.blue), static_cast<float>(color.alpha)};
}

void applyCursor(Gtk::Widget& widget, ZMCursor cursor) {
    switch (cursor) {
        case ZMCursor::PointingHand:
            widget.set_cursor("pointer");
            break;
        case ZMCursor::Arrow:
            widget.set_cursor("default");
            break;
        case ZMCursor::Unchanged:
            break;
    }
}

namespace {

graphene_rect_t grapheneRect(const ZMRect& rect) {
    graphene_rect_t r;
    graphene_rect_init(&r, static_cast<float>(rect.x), static_cast<float>(rect.y),
                       static_cast<float>(rect.width), static_cast<float>(rect.height));
    return r;
}

GskRoundedRect roundedRect(const ZMRect& rect, double radius) {
    // The radius is held to half the shorter side: a 100 x 20 rectangle with radius 30 gets 10.
    // The limit does not drop below 0, since clamp needs its upper bound at or above its lower
    // one.
    const double limit = std::max(0.0, std::min(rect.width, rect.height) / 2);
    const float r = static_cast<float>(std::clamp(radius, 0.0, limit));
    graphene_rect_t bounds = grapheneRect(rect);
    GskRoundedRect rounded;
    graphene_size_t corner = {r, r};
    gsk_rounded_rect_init(&rounded, &bounds, &corner, &corner, &corner, &corner);
    return rounded;
}

}  // namespace

void appendRoundedFill(GtkSnapshot* snapshot, const ZMRect& rect, double radius,
                       const ZMColor& color) {
    if (color.alpha <= 0 || rect.width <= 0 || rect.height <= 0) return;
    GskRoundedRect rounded = roundedRect(rect, radius);
    const GdkRGBA rgba = toGdk(color);
    graphene_rect_t bounds = grapheneRect(rect);
    if (radius <= 0) {
        gtk_snapshot_append_color(snapshot, &rgba, &bounds);
        return;
    }
    // Whatever is appended until the matching pop is cut to the rounded shape; an unmatched push
    // would upset what is drawn after it.
    gtk_snapshot_push_rounded_clip(snapshot, &rounded);
    gtk_snapshot_append_color(snapshot, &rgba, &bounds);
    gtk_snapshot_pop(snapshot);
}

void appendRoundedBorder(GtkSnapshot* snapshot, const ZMRect& rect, double radius, double width,
                         const ZMColor& color) {
    if (color.alpha <= 0 || width <= 0 || rect.width <= 0 || rect.height <= 0) return;
    GskRoundedRect rounded = roundedRect(rect, radius);
    const float w = static_cast<float>(width);
    // One width and one colour per side, in the order top, right, bottom, left.
    const float widths[4] = {w, w, w, w};
    const GdkRGBA rgba = toGdk(color);
    const GdkRGBA colors[4] = {rgba, rgba, rgba, rgba};
    gtk_snapshot_append_border(snapshot, &rounded, widths, colors);
}

void appendRoundCapLine(GtkSnapshot* snapshot, double x0, double y0, double x1, double y1,
                        double thickness, const ZMColor& color) {
    if (thickness <= 0) return;
    const double half = thickness / 2;
    ZMRect rect;
    // The caps reach half the thickness past each end: (10, 5) to (50, 5) at thickness 4 becomes x
    // 8, y 3, 44 wide and 4 high with radius 2. Two equal points give a round dot. In the other
    // branch x comes from x0 alone, so the line has to be vertical.
    if (y0 == y1) {
        const double left = std::min(x0, x1), right = std::max(x0, x1);
        rect = ZMRect{left - half, y0 - half, right - left + thickness, thickness};
    } else {
        const double top = std::min(y0, y1), bottom = std::max(y0, y1);
        rect = ZMRect{x0 - half, top - half, thickness, bottom - top + thickness};
    }
    appendRoundedFill(snapshot, rect, half, color);
}

Pango::FontDescription controlFont(const Gtk::Widget& widget, double points, bool bold) {
    Pango::FontDescription font =
        const_cast<Gtk::Widget&>(widget).get_pango_context()->get_font_description();
    // Set in absolute units, so 12 becomes 12288 Pango units, or 12 logical pixels, without
    // scaling by font resolution.
    font.set_absolute_size(points * PANGO_SCALE);
    font.set_weight(bold ? Pango::Weight::BOLD : Pango::Weight::NORMAL);
    return font;
}

Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const std::string& text, double points,
                                       bool bold) {
    auto layout = widget.create_pango_layout(text);
    layout->set_font_description(controlFont(widget, points, bold));
    // Line breaks in the text do not start a new paragraph, which keeps the layout to one line
    // until a caller sets a width.
    layout->set_single_paragraph_mode(true);
    return layout;
}

std::pair<double, double> layoutSize(const Glib::RefPtr<Pango::Layout>& layout) {
    int width = 0, height = 0;
    layout->get_size(width, height);
    // Dividing as doubles keeps the fractions: 10752 / 1024 = 10.5.
    return {static_cast<double>(width) / PANGO_SCALE, static_cast<double>(height) / PANGO_SCALE};
}

void appendLayout(GtkSnapshot* snapshot, const Glib::RefPtr<Pango::Layout>& layout, double x,
                  double y, const ZMColor& color) {
    const GdkRGBA rgba = toGdk(color);
    // Layouts are drawn from the origin, so the origin is moved to (x, y) and put back by the
    // restore.
    gtk_snapshot_save(snapshot);
    graphene_point_t at = {static_cast<float>(x), static_cast<float>(y)};
    gtk_snapshot_translate(snapshot, &at);
    gtk_snapshot_append_layout(snapshot, layout->gobj(), &rgba);
    gtk_snapshot_restore(snapshot);
}

void appendPaintable(GtkSnapshot* snapshot, const Glib::RefPtr<Gdk::Paintable>& paintable, double x,
                     double y, double width, double height) {
    if (!paintable || width <= 0 || height <= 0) return;
    gtk_snapshot_save(snapshot);
    graphene_point_t at = {static_cast<float>(x), static_cast<float>(y)};
    gtk_snapshot_translate(snapshot, &at);
    gdk_paintable_snapshot(paintable->gobj(), GDK_SNAPSHOT(snapshot), width, height);
    gtk_snapshot_restore(snapshot);
}

void appendFocusRing(GtkSnapshot* snapshot, const ZMRect& rect, double radius) {
    appendRoundedBorder(snapshot, rect, radius, 2.0, ZMPlayerPalette::kAccent);
}

}  // namespace zm_controls
