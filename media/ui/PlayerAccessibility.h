// Names the players' drawn controls for assistive technologies (and their tool tips).
#pragma once

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <string>

namespace player_accessibility {

// The accessible name of `widget`.
inline void setLabel(Gtk::Widget& widget, const std::string& label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);
}

// The tool tip and the accessible name at once. The same text again changes nothing (the bars
// refresh several times a second, and each change reaches assistive technologies).
inline void setToolTip(Gtk::Widget& widget, const std::string& text) {
    const char* shown = gtk_widget_get_tooltip_text(widget.gobj());
    if (shown && text == shown) return;
    widget.set_tooltip_text(text);
    setLabel(widget, text);
}

}  // namespace player_accessibility
