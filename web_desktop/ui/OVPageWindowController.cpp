#include "web_desktop/ui/OVPageWindowController.h"

#include "services/ZMSDKTools.h"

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

std::optional<OVPageWindowController::Kind> OVPageWindowController::kindOf(
    const std::string& identifier) {
    for (const Kind& kind : kKinds) {
        if (identifier == kind.identifier) return kind;
    }
    return std::nullopt;
}

OVPageWindowController::OVPageWindowController(const Glib::RefPtr<Gtk::Builder>& builder,
                                               const Kind& kind,
                                               const Glib::RefPtr<Gio::MenuModel>& menu,
                                               std::optional<Page> page,
                                               std::function<void()> closed)
    : GtkPageWindowController(builder, kind.identifier, menu, std::move(page), std::move(closed)),
      identifier_(kind.identifier) {
    if (auto* header = dynamic_cast<Gtk::HeaderBar*>(gtkWindow().get_titlebar())) {
        header->set_decoration_layout(kind.decorationLayout);
    }
}

OVPageWindowController::~OVPageWindowController() {
    if (identifier_ == "ZMLoginWindowController") {
        ZMSDKTools::consoleLog("ZMLoginWindowController dealloc");
    }
}

void OVPageWindowController::setReadFileList(const json& list) {
    if (identifier_ != "OVPhotoBrowserWindowController") return;
    if (!photoList_) {
        photoList_ = Gtk::make_managed<OVPhotoListView>();
        replaceContent(*photoList_);
    }
    photoList_->showList(list);
}
