/*
 * Holds the players' style rules and adds them to the default display, so they reach any widget
 * there that carries the matching classes. A static flag makes install() cheap to call again.
 */
#include "media/ui/BRPlayerStyle.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace BRPlayerStyle {

namespace {

// Panel RGB (7, 13, 24) at 0.7, light text RGB (221, 221, 226), accent RGB (0, 102, 255). The
// video window is dark like its picture whatever the desktop's scheme.
constexpr const char kPlayerCss[] = R"(
window.movie-player-window {
  background-color: rgb(7, 13, 24);
  color: rgb(221, 221, 226);
}
.player-titlebar { min-height: 54px; }
.player-titlebar .title { font-weight: bold; }
.movie-player-view { background-color: rgb(29, 29, 31); }
.player-title-bar { background-color: rgba(7, 13, 24, 0.7); }
.player-title-bar windowcontrols button {
  color: rgb(221, 221, 226);
}
.player-title-bar .player-title {
  color: rgb(221, 221, 226);
  font-weight: bold;
  font-size: 14px;
}
.player-control-bar {
  background-color: rgba(7, 13, 24, 0.7);
  border-radius: 20px;
}
.player-time {
  color: rgb(221, 221, 226);
  font-size: 12px;
}
.player-popup {
  background-color: rgba(7, 13, 24, 0.7);
  border-radius: 12px;
}
.player-popup-text {
  color: rgb(221, 221, 226);
  font-size: 12px;
}
.player-loading, .player-toast {
  background-color: rgba(0, 0, 0, 0.6);
  border-radius: 18px;
}
.player-loading spinner { color: #ffffff; }
.player-overlay-text {
  color: #ffffff;
  font-size: 13px;
  font-weight: 500;
}
.player-error-text {
  color: rgb(140, 140, 156);
  font-size: 13px;
}
)";

}  // namespace

void install() {
    static bool installed = false;
    if (installed) return;
    auto display = Gdk::Display::get_default();
    // Without a display nothing is installed and the flag stays false, so a later call can still
    // do the work.
    if (!display) return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(kPlayerCss);
    // Application priority puts these rules above the theme's and below the user's own style
    // sheet. The display keeps its own reference to the provider, so the local one may go at the
    // end of the function.
    Gtk::StyleContext::add_provider_for_display(display, provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

}  // namespace BRPlayerStyle
