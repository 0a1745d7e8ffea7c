/*
 * Draws a text button whose title, colours, border and alignment all come from model_. Events
 * enter the model through the pointer, key and shortcut handlers, and the model answers through
 * its callbacks. A title change leads to a new layout and accessible label, a background change
 * only to a repaint. Measuring and painting each build a fresh text layout from the model, so no
 * layout is kept that could go stale.
 */
#include "shell/ui/ZMHoverTitleBtn.h"

#include "shell/ui/ZMControlSupport.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/snapshot.h>

#include <cmath>

namespace {

constexpr int kHorizontalPadding = 8;

// The title is painted by hand, so assistive tools learn it only through this property. The
// closing -1 ends GTK's variable argument list.
void updateAccessibleLabel(Gtk::Widget& widget, const std::string& title) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   title.c_str(), -1);
}

}  // namespace

ZMHoverTitleBtn::ZMHoverTitleBtn() : Glib::ObjectBase("ZMHoverTitleBtn") {
    add_css_class("zm-hover-title-btn");
    // A missing title shows as the default one from the first redraw on, as at creation.
    model_.redrawTitle = [this] {
        updateAccessibleLabel(*this, model_.titleForDrawing());
        queue_resize();
        queue_draw();
    };
    // Called once by hand so that the label is set even if no title is ever given.
    model_.redrawTitle();
    // Colours do not affect the size, so a repaint is enough.
    model_.redrawBackground = [this] { queue_draw(); };
    model_.setCursor = [this](ZMCursor cursor) { zm_controls::applyCursor(*this, cursor); };

    // The empty second entry is the place for pointer moves, which this button does not handle.
    zm_controls::installPointerHandlers(*this, {[this] { pointerEntered(); }, nullptr,
                                                [this] { pointerLeft(); }, [this] { pressed(); }});
    zm_controls::installKeyPress(*this, [this] { pressed(); });
}

ZMHoverTitleBtn::~ZMHoverTitleBtn() = default;

void ZMHoverTitleBtn::setAction(std::function<void(ZMHoverTitleBtn&)> action) {
    model_.targetAction().setAction(zm_controls::senderAction(*this, std::move(action)));
}

void ZMHoverTitleBtn::setAccessEnterKeyDown(bool access) {
    model_.setAccessEnterKeyDown(access);
    // The controller is added once, on the first true, and stays after a later false. From then on
    // the result of performKeyEquivalent() tells GTK whether Return was used up here.
    if (!access || enterShortcut_) return;
    // Return anywhere in the window, as a default button takes it.
    enterShortcut_ = Gtk::ShortcutController::create();
    // With managed scope the window handles the shortcut, so the button does not need the focus.
    enterShortcut_->set_scope(Gtk::ShortcutScope::MANAGED);
    auto trigger = Gtk::KeyvalTrigger::create(GDK_KEY_Return);
    auto action = Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
        return model_.performKeyEquivalent("\r");
    });
    enterShortcut_->add_shortcut(Gtk::Shortcut::create(trigger, action));
    add_controller(enterShortcut_);
}

int ZMHoverTitleBtn::titleWidth() const {
    auto* self = const_cast<ZMHoverTitleBtn*>(this);
    auto layout =
        zm_controls::textLayout(*self, model_.title(), model_.fontSize(), model_.boldTitle());
    // Rounded up so that the last glyph is not cut: a text 50.2 wide gives 51 + 2 * 8 = 67.
    return static_cast<int>(std::ceil(zm_controls::layoutSize(layout).first)) +
           2 * kHorizontalPadding;
}

void ZMHoverTitleBtn::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                    int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        // The width may shrink to nothing because snapshot_vfunc() ellipsizes the title. The
        // height may not, so its minimum equals its natural size.
        minimum = 0;
        natural = titleWidth();
    } else {
        auto* self = const_cast<ZMHoverTitleBtn*>(this);
        auto layout =
            zm_controls::textLayout(*self, model_.title(), model_.fontSize(), model_.boldTitle());
        const double height = zm_controls::layoutSize(layout).second;
        minimum = natural = static_cast<int>(std::ceil(height));
    }
}

void ZMHoverTitleBtn::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double width = get_width(), height = get_height();
    const ZMRect bounds{0, 0, width, height};
    const double radius = model_.cornerRadius();
    zm_controls::appendRoundedFill(s, bounds, radius, model_.backgroundFill());
    const auto border = model_.border();
    if (border.color)
        zm_controls::appendRoundedBorder(s, bounds, radius, border.width, *border.color);

    const std::string& title = model_.title();
    auto layout = zm_controls::textLayout(*this, title, model_.fontSize(), model_.boldTitle());
    // Pango counts in 1/1024 pixel, so 80 pixels become 81920. Ellipsizing and alignment both work
    // against this width and have no effect without it.
    layout->set_width(static_cast<int>(width * PANGO_SCALE));
    layout->set_ellipsize(Pango::EllipsizeMode::END);
    switch (model_.textAlignment()) {
        case ZMHoverTitleBtnModel::TextAlignment::Left:
            layout->set_alignment(Pango::Alignment::LEFT);
            break;
        case ZMHoverTitleBtnModel::TextAlignment::Right:
            layout->set_alignment(Pango::Alignment::RIGHT);
            break;
        case ZMHoverTitleBtnModel::TextAlignment::Center:
            layout->set_alignment(Pango::Alignment::CENTER);
            break;
    }
    if (auto underline = model_.underlineColor()) {
        Pango::AttrList attributes;
        auto line = Pango::Attribute::create_attr_underline(Pango::Underline::SINGLE);
        attributes.insert(line);
        // Pango takes 16-bit colour channels, so a channel of 0.5 becomes 32767.
        auto color = Pango::Attribute::create_attr_underline_color(
            static_cast<guint16>(underline->red * 65535),
            static_cast<guint16>(underline->green * 65535),
            static_cast<guint16>(underline->blue * 65535));
        attributes.insert(color);
        layout->set_attributes(attributes);
    }
    // Measured after the width and ellipsis are set, so it is the height of the text as painted. A
    // text 17 high in a button 30 high starts at 6.5.
    const double textHeight = std::ceil(zm_controls::layoutSize(layout).second);
    zm_controls::appendLayout(s, layout, 0, (height - textHeight) * 0.5, model_.textColor());
    // Painted last to lie over the fill and text, with a radius of at least 4 even when the
    // button's corners are square.
    if (has_visible_focus()) zm_controls::appendFocusRing(s, bounds, std::max(radius, 4.0));
}
