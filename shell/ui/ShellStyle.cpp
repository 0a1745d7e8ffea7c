/*
 * Puts the shell's style sheet on the default display and mirrors the session's light or dark
 * choice as the class "dark" on chosen widgets. followScheme() asks prefersDark() at once and
 * again whenever either of the two settings behind that answer changes. In this sheet only the
 * orvalle-about rules respond to the class.
 */
#include "shell/ui/ShellStyle.h"

#include <gdkmm/display.h>
#include <glibmm/ustring.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

namespace ShellStyle {

void install() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    // Without a display the flag stays false, so a later call can still install the sheet; after a
    // success, further calls add no second provider.
    if (installed || !display) return;
    installed = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(R"css(
.orvalle-toast {
  background-color: rgba(0, 0, 0, 0.7);
  border-radius: 3px;
}
.orvalle-toast-label {
  color: #ffffff;
  font-size: 12px;
}
window.orvalle-about,
window.orvalle-about headerbar {
  background-color: rgb(247, 247, 249);
  background-image: none;
  color: #1e1e23;
  box-shadow: none;
  border-color: transparent;
}
window.orvalle-about headerbar windowcontrols button {
  color: #1e1e23;
}
window.orvalle-about.dark,
window.orvalle-about.dark headerbar {
  background-color: rgb(36, 36, 38);
  color: #f2f2f7;
}
window.orvalle-about.dark headerbar windowcontrols button {
  color: #f2f2f7;
}
.orvalle-about.dark .orvalle-about-detail {
  color: #a1a1aa;
}
.orvalle-about .orvalle-about-name {
  font-size: 20px;
  font-weight: bold;
}
.orvalle-about .orvalle-about-detail {
  color: #5e5e66;
}
.orvalle-status {
  padding: 24px;
}
.orvalle-status .orvalle-status-icon {
  color: alpha(currentColor, 0.5);
  margin-bottom: 12px;
}
.orvalle-status .orvalle-status-title {
  font-size: 20px;
  font-weight: bold;
}
.orvalle-status .orvalle-status-detail {
  color: alpha(currentColor, 0.7);
  font-size: 14px;
}
)css");
    // At application priority these rules override the theme's, while the user's own style sheet
    // still overrides them.
    Gtk::StyleContext::add_provider_for_display(display, css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

bool prefersDark() {
    auto settings = Gtk::Settings::get_default();
    if (!settings) return false;
    // The explicit preference decides first; the theme's name counts only when it is off.
    if (settings->property_gtk_application_prefer_dark_theme().get_value()) return true;
    const Glib::ustring theme = settings->property_gtk_theme_name().get_value().lowercase();
    // "Adwaita-Dark" is lowercased and its last five characters match "-dark". The length test
    // comes first because size() is unsigned: for a four-letter name, size() - 5 would wrap to a
    // huge position.
    return theme.size() >= 5 && theme.substr(theme.size() - 5) == "-dark";
}

void followScheme(Gtk::Widget& widget) {
    auto apply = [&widget] {
        if (prefersDark()) {
            widget.add_css_class("dark");
        } else {
            widget.remove_css_class("dark");
        }
    };
    // The signals below report only later changes, so the present scheme has to be applied here.
    apply();
    auto settings = Gtk::Settings::get_default();
    if (!settings) return;
    // The connections go with the widget (sigc::trackable), never outliving it.
    settings->property_gtk_application_prefer_dark_theme().signal_changed().connect(
        sigc::track_object(apply, widget));
    settings->property_gtk_theme_name().signal_changed().connect(sigc::track_object(apply, widget));
}

}  // namespace ShellStyle
