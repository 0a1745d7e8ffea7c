/*
 * Hosts the photo page and keeps the state that the page reads back through its interface object:
 * the picture list and the full-screen flag. A new list is stored first and then announced to a
 * page that has finished loading. Window requests such as full screen, close and minimize go to
 * the toplevel this widget sits in, and do nothing while it sits in none.
 */
#include "web_desktop/ui/OVPhotoBrowserViewController.h"

#include "web_desktop/SecondaryPageLogic.h"
#include "web_desktop/ZMWebViewControllerLogic.h"

#include <gdk/gdk.h>
#include <gtkmm/window.h>

OVPhotoBrowserViewController::OVPhotoBrowserViewController(std::function<uint16_t()> port)
    : SecondaryPageHost(SecondaryPageLogic::kPhotoRoute, std::move(port),
                        std::make_shared<PhotoJsInterface>(), NewWindows::OpenNothing,
                        "图片消费web地址："),
      interface_(std::static_pointer_cast<PhotoJsInterface>(nativeObject())) {
    set_expand(true);
    // The window is titled with the picture shown.
    followPageTitle();
    interface_->setPhotoVC(aliveAs<PhotoBrowserHost>(this));
}

OVPhotoBrowserViewController::~OVPhotoBrowserViewController() = default;

std::string OVPhotoBrowserViewController::pageAddress() const {
    const uint16_t port = serverPort();
    // Port 0 gives an empty address, as there is no server to load from.
    if (port == 0) return {};
    return SecondaryPageLogic::photoPageAddress(
        port, ZMWebViewControllerLogic::currentSessionValues(true));
}

void OVPhotoBrowserViewController::setReadFileList(const nlohmann::ordered_json& list) {
    // Stored before the reload, since readFileList hands out this field and the page would
    // otherwise get the old list.
    fileList_ = list;
    // A page still loading reads the new list itself when it runs.
    reloadData();
}

void OVPhotoBrowserViewController::reloadData() {
    if (!webIsReady_) return;
    evaluate("reloadImgData('')");
}

void OVPhotoBrowserViewController::windowEnterFullScreen() {
    // Set before the script runs, so a page that asks isFullScreen in response already gets the
    // new state.
    isFullScreen_ = true;
    evaluate(ZMWebViewControllerLogic::backHomePositionScript(0));
}

void OVPhotoBrowserViewController::windowExistFullScreen() {
    isFullScreen_ = false;
    evaluate(ZMWebViewControllerLogic::backHomePositionScript(1));
}

void OVPhotoBrowserViewController::pageLoadEnded(PageLoadOutcome outcome) {
    // Just these two outcomes change the flag; after another one, a page that was ready still
    // counts as ready.
    if (outcome == PageLoadOutcome::Finished) webIsReady_ = true;
    if (outcome == PageLoadOutcome::FailedAfterCommit) webIsReady_ = false;
}

Gtk::Window* OVPhotoBrowserViewController::window() const {
    // The const get_root gives a const root, while callers need to change the window, hence the
    // const_cast. The result is null when the widget is in no window.
    return dynamic_cast<Gtk::Window*>(const_cast<OVPhotoBrowserViewController*>(this)->get_root());
}

void OVPhotoBrowserViewController::toggleFullScreen() {
    Gtk::Window* toplevel = window();
    if (!toplevel) return;
    // Asks the window itself rather than isFullScreen_, which changes later, when
    // windowEnterFullScreen or windowExistFullScreen is called.
    if (toplevel->is_fullscreen()) {
        toplevel->unfullscreen();
    } else {
        toplevel->fullscreen();
    }
}

void OVPhotoBrowserViewController::closeWindow() {
    // close() asks the window to close, so its close-request handlers still run and can refuse.
    if (Gtk::Window* toplevel = window()) toplevel->close();
}

bool OVPhotoBrowserViewController::isMiniaturized() const {
    Gtk::Window* toplevel = window();
    // GTK keeps the minimized state on the window's surface, which does not exist before the
    // window is realized; until then the answer is false.
    GdkSurface* surface = toplevel ? gtk_native_get_surface(GTK_NATIVE(toplevel->gobj())) : nullptr;
    return surface && GDK_IS_TOPLEVEL(surface) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

void OVPhotoBrowserViewController::miniaturize() {
    if (Gtk::Window* toplevel = window()) toplevel->minimize();
}
