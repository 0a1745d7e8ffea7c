/*
 * Describes, builds and runs the secondary page windows, keyed by their identifier strings. kindOf
 * finds the table entry whose button layout the constructor applies, and makeHost creates the page
 * host that belongs to the same identifier. The photo browser window also follows its full-screen
 * property and passes changes on to its host. A new kind of window needs both a table entry and a
 * branch in makeHost, spelled alike.
 */
#include "web_desktop/ui/OVPageWindowController.h"

#include "services/ZMSDKTools.h"
#include "web_desktop/ui/OVCameraWiewController.h"
#include "web_desktop/ui/OVPhotoBrowserViewController.h"
#include "web_desktop/ui/SignInPageHosts.h"
#include "web_desktop/ui/ZMMainLoginViewController.h"

#include <gtkmm/headerbar.h>

namespace {

// The menu button stays at the start; the window buttons at the end.
constexpr OVPageWindowController::Kind kKinds[] = {
    {"OVPhotoBrowserWindowController", "menu:minimize,maximize,close"},
    {"OVCameraWindowController", "menu:minimize,maximize,close"},
    {"OVBindCloudAccountWindowController", "menu:minimize,close"},
    {"OVFeedbackWindowController", "menu:close"},
    {"ZMLoginWindowController", "menu:minimize,close"},
    {"OVLoginGuideWindowController", "menu:close"},
};

}  // namespace

// Compares the whole identifier, case included. The returned copy stays valid because its pointers
// refer to string literals.
std::optional<OVPageWindowController::Kind> OVPageWindowController::kindOf(
    const std::string& identifier) {
    for (const Kind& kind : kKinds) {
        if (identifier == kind.identifier) return kind;
    }
    return std::nullopt;
}

// The port reader is moved in at most one branch, since each branch returns at once; the
// cloud-binding host takes none. The host is a managed widget, so the container it is placed in
// takes over its lifetime.
PageHostViewController* OVPageWindowController::makeHost(const std::string& identifier,
                                                         std::function<uint16_t()> port) {
    if (identifier == "ZMLoginWindowController") {
        return Gtk::make_managed<ZMMainLoginViewController>(std::move(port));
    }
    if (identifier == "OVPhotoBrowserWindowController") {
        return Gtk::make_managed<OVPhotoBrowserViewController>(std::move(port));
    }
    if (identifier == "OVCameraWindowController") {
        return Gtk::make_managed<OVCameraWiewController>(std::move(port));
    }
    if (identifier == "OVFeedbackWindowController") {
        return Gtk::make_managed<OVFeedbackViewController>(std::move(port));
    }
    if (identifier == "OVLoginGuideWindowController") {
        return Gtk::make_managed<OVLoginGuideViewController>(std::move(port));
    }
    if (identifier == "OVBindCloudAccountWindowController") {
        return Gtk::make_managed<OVBindCloudAccountViewController>();
    }
    return nullptr;
}

OVPageWindowController::OVPageWindowController(const Glib::RefPtr<Gtk::Builder>& builder,
                                               const Kind& kind,
                                               const Glib::RefPtr<Gio::MenuModel>& menu,
                                               std::optional<Page> page,
                                               std::function<void()> closed)
    : GtkPageWindowController(builder, kind.identifier, menu, std::move(page), std::move(closed)),
      identifier_(kind.identifier) {
    // The cast gives null both for a missing title bar and for one of another type; the window
    // then keeps its existing buttons.
    if (auto* header = dynamic_cast<Gtk::HeaderBar*>(gtkWindow().get_titlebar())) {
        // For the feedback window the layout is "menu:close", which leaves close as the one button
        // at the end.
        header->set_decoration_layout(kind.decorationLayout);
    }
    if (identifier_ == "OVPhotoBrowserWindowController") {
        fullscreened_ = gtkWindow().property_fullscreened().signal_changed().connect([this] {
            const bool now = gtkWindow().is_fullscreen();
            // Passes on real changes only. The field starts false, so a first signal that still
            // reads false is ignored, and a repeated true does not tell the host twice.
            if (now == wasFullScreen_) return;
            wasFullScreen_ = now;
            // The new state is remembered even when there is no host to tell.
            if (auto* host = contentHost()) {
                if (now) {
                    host->windowEnterFullScreen();
                } else {
                    host->windowExistFullScreen();
                }
            }
        });
    }
}

OVPageWindowController::~OVPageWindowController() {
    // The handler captures this object, and the base class is torn down after this destructor, so
    // a late signal from the window must not reach it. For the other kinds the connection is empty
    // and disconnecting does nothing.
    fullscreened_.disconnect();
    if (identifier_ == "ZMLoginWindowController") {
        ZMSDKTools::consoleLog("ZMLoginWindowController dealloc");
    }
}
