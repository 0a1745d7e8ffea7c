// Helpers of the players' custom controls: their event controllers, colours, cursors, rounded
// fills and borders, and their text (the interface font at a size in points, bold or regular).
#pragma once

#include "shell/ZMControlLook.h"

#include <gdkmm/rgba.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <pangomm/fontdescription.h>
#include <pangomm/layout.h>

#include <functional>
#include <string>

namespace zm_controls {

// The pointer events a control listens for; each optional.
struct PointerHandlers {
    std::function<void()> entered;
    std::function<void()> moved;
    std::function<void()> left;
    // The primary button went down; the press also goes on to the widgets beneath.
    std::function<void()> pressed;
};
void installPointerHandlers(Gtk::Widget& widget, PointerHandlers handlers);
// Return, Enter or Space on the focused control call `pressed`.
void installKeyPress(Gtk::Widget& widget, std::function<void()> pressed);

// An action that receives its sender: `action` called with `widget`; none for none.
template <typename Widget>
std::function<void()> senderAction(Widget& widget, std::function<void(Widget&)> action) {
    if (!action) return nullptr;
    return [&widget, action = std::move(action)] { action(widget); };
}

Gdk::RGBA toRgba(const ZMColor& color);
GdkRGBA toGdk(const ZMColor& color);

// Shows the cursor a control asked for (Unchanged leaves it).
void applyCursor(Gtk::Widget& widget, ZMCursor cursor);

// A rectangle filled with rounded corners; nothing for a clear colour.
void appendRoundedFill(GtkSnapshot* snapshot, const ZMRect& rect, double radius,
                       const ZMColor& color);
// A border of `width` just inside the rectangle, following its rounded corners.
void appendRoundedBorder(GtkSnapshot* snapshot, const ZMRect& rect, double radius, double width,
                         const ZMColor& color);
// A line of `thickness` from (x0, y0) to (x1, y1), horizontal or vertical, with round caps.
void appendRoundCapLine(GtkSnapshot* snapshot, double x0, double y0, double x1, double y1,
                        double thickness, const ZMColor& color);

// The interface font at `points` (logical pixels), bold when asked.
Pango::FontDescription controlFont(const Gtk::Widget& widget, double points, bool bold);
// A one-line layout of `text` in that font.
Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const std::string& text, double points,
                                       bool bold);
// The layout's logical size in points.
std::pair<double, double> layoutSize(const Glib::RefPtr<Pango::Layout>& layout);
// Draws the layout with its top-left corner at (x, y) in one colour.
void appendLayout(GtkSnapshot* snapshot, const Glib::RefPtr<Pango::Layout>& layout, double x,
                  double y, const ZMColor& color);

// Draws a paintable at (x, y) with the given size.
void appendPaintable(GtkSnapshot* snapshot, const Glib::RefPtr<Gdk::Paintable>& paintable, double x,
                     double y, double width, double height);

// The visible focus ring of a control drawn by hand: 2 points in the accent colour.
void appendFocusRing(GtkSnapshot* snapshot, const ZMRect& rect, double radius);

}  // namespace zm_controls
