#include "shell/ui/ShellStyle.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace ShellStyle {

void install() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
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
    Gtk::StyleContext::add_provider_for_display(display, css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace ShellStyle
