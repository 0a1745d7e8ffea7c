/*
 * Builds the main window around the desktop page's host. The constructor sizes window and content
 * from the first monitor, puts the drop target into the header and starts following the
 * full-screen property. Later calls reach the page through webViewController, which looks the host
 * up anew, so they are skipped once the host is gone.
 */
#include "web_desktop/ui/OVWebWindowController.h"

#include "services/ZMSDKTools.h"
#include "transfers/ui/ZMAcceptDragView.h"

#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <glibmm/binding.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>

#include <algorithm>

namespace {

// The width of the first monitor; 0 when there is none.
int screenWidth() {
    auto display = Gdk::Display::get_default();
    // Each missing step, from display to monitor, ends in 0, which the constructor takes as
    // unknown.
    if (!display) return 0;
    auto monitors = display->get_monitors();
    if (!monitors || monitors->get_n_items() == 0) return 0;
    auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0));
    if (!monitor) return 0;
    Gdk::Rectangle geometry;
    monitor->get_geometry(geometry);
    // GDK gives the geometry in application pixels, the same unit the window size uses, so no
    // scale factor is applied.
    return geometry.get_width();
}

}  // namespace

OVWebWindowController::Size OVWebWindowController::sizeForScreenWidth(int screenWidth) {
    // Takes 80 percent of the screen, cut to whole pixels and capped. A 1920 screen gives 1536,
    // capped to 1440 by 900; a 1366 screen gives 1092 by 682. The height multiplies before it
    // divides, because 900 / 1440 in integers would be 0.
    const int width = std::min(static_cast<int>(screenWidth * 0.8), 1440);
    return {width, 900 * width / 1440};
}

// The port reader is copied, not moved, because the page description and the factory inside it
// both keep one.
OVWebWindowController::OVWebWindowController(const Glib::RefPtr<Gtk::Builder>& builder,
                                             const Glib::RefPtr<Gio::MenuModel>& menu,
                                             std::function<uint16_t()> port,
                                             std::function<void()> closed)
    : GtkPageWindowController(builder, kIdentifier, menu,
                              Page{kRouteType, ZMWebViewController::kLoadFinishedDelay, port,
                                   [port] { return Gtk::make_managed<ZMWebViewController>(port); }},
                              std::move(closed)) {
    Gtk::Window& window = gtkWindow();
    // With an unknown screen width the window keeps the size it already has, and the content gets
    // no minimum.
    if (const int width = screenWidth(); width > 0) {
        const Size size = sizeForScreenWidth(width);
        window.set_default_size(size.width, size.height);
        // The content is never smaller than that, in full screen too.
        if (auto* host = contentHost()) host->set_size_request(size.width, size.height);
    }
    placeDropTarget(window);
    fullscreened_ = window.property_fullscreened().signal_changed().connect([this] {
        const bool now = gtkWindow().is_fullscreen();
        // Drops signals that bring no change, so the host hears of each switch once; the first
        // signal counts only if it reads true.
        if (now == wasFullScreen_) return;
        wasFullScreen_ = now;
        if (auto* host = webViewController()) {
            if (now) {
                host->windowEnterFullScreen();
            } else {
                host->windowExistFullScreen();
            }
        }
    });
}

OVWebWindowController::~OVWebWindowController() {
    // The handler captures this object and must be cut off before the base class takes the window
    // apart.
    fullscreened_.disconnect();
    ZMSDKTools::consoleLog("OVWebWindowController dealloc");
}

void OVWebWindowController::placeDropTarget(Gtk::Window& window) {
    auto* header = dynamic_cast<Gtk::HeaderBar*>(window.get_titlebar());
    // Without a header bar there is no drop target, and dropView() stays null.
    if (!header) return;
    // The title band between the header's buttons: files dropped there go up into the user's
    // own space. Drops on the page stay the page's own.
    auto* drop = Gtk::make_managed<ZMAcceptDragView>();
    drop->set_hexpand(true);
    auto* title = Gtk::make_managed<Gtk::Label>();
    title->add_css_class("title");
    title->set_hexpand(true);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    // A custom title widget replaces the header bar's own title text, so the label has to follow
    // the window title. SYNC_CREATE copies the current title at once instead of waiting for its
    // next change.
    Glib::Binding::bind_property(window.property_title(), title->property_label(),
                                 Glib::Binding::Flags::SYNC_CREATE);
    drop->append(*title);
    header->set_title_widget(*drop);
    // A plain pointer for lookup: the header holds the managed widget, so it must not be deleted
    // here.
    dropView_ = drop;
}

ZMWebViewController* OVWebWindowController::webViewController() const {
    // Null both when the window has no host and when its host is of another type, so callers must
    // check.
    return dynamic_cast<ZMWebViewController*>(contentHost());
}

void OVWebWindowController::changeZoomFactor(double factor) {
    if (auto* host = webViewController()) host->changeZoomFactor(factor);
}
