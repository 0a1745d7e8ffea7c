#include "shell/ui/GtkPageWindowController.h"

#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "services/ZMFunctionTools.h"
#include "shell/ui/WindowDragBandController.h"

#include <gtkmm/box.h>
#include <gtkmm/menubutton.h>

GtkPageWindowController::GtkPageWindowController(const Glib::RefPtr<Gtk::Builder>& builder,
                                                 const std::string& identifier,
                                                 const Glib::RefPtr<Gio::MenuModel>& menu,
                                                 std::optional<Page> page,
                                                 std::function<void()> closed)
    : closed_(std::move(closed)) {
    window_ = builder->get_widget<Gtk::Window>(identifier);
    // The content box and the menu button are optional (the About window has neither): look
    // them up only when the interface file holds them.
    const auto has = [&builder](const std::string& name) {
        return gtk_builder_get_object(builder->gobj(), name.c_str()) != nullptr;
    };
    if (has(identifier + ".content")) {
        content_ = builder->get_widget<Gtk::Box>(identifier + ".content");
    }
    if (has(identifier + ".menu")) {
        if (auto* menuButton = builder->get_widget<Gtk::MenuButton>(identifier + ".menu")) {
            menuButton->set_menu_model(menu);
        }
    }
    window_->set_title(
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("app_name"));
    if (page && content_) {
        if (page->makeHost) host_ = page->makeHost();
        if (!host_) {
            host_ = Gtk::make_managed<ShellPageHost>(page->routeType, page->loadDelay, page->port);
        }
        content_->append(*host_);
        if (page->dragBand) putDragBand(page->routeType);
    }
    closeRequest_ = window_->signal_close_request().connect(
        [this] {
            if (closeByDeveloper_) {
                closeByDeveloper_ = false;
            } else if (closed_) {
                // Runs after the window has hidden itself.
                dispatch::main([closed = closed_] { closed(); });
            }
            return false;
        },
        // Before the window's own handler: a window that hides on close stops the signal there.
        false);
}

GtkPageWindowController::~GtkPageWindowController() {
    closeRequest_.disconnect();
    // The window is destroyed later, outside whatever signal is running now; it stays ours until
    // then.
    auto window = std::make_shared<GObjectRef<GtkWindow>>(retainRef(window_->gobj()));
    dispatch::main([window] { gtk_window_destroy(window->get()); });
}

void GtkPageWindowController::putDragBand(uint64_t routeType) {
    // The window moves from its page's top band. The desktop page's band follows its zoom from
    // its first load on (until then only the top row), and a double click there makes the window
    // fill the screen or gives it its earlier size; the other pages keep the band of zoom 1.
    const bool desktop = routeType == PageView::kDesktopRoute;
    WindowDragBand::Options options;
    options.toggleMaximizeOnDoubleClick = desktop;
    PageHostViewController* host = host_;
    WindowDragBandController::attach(*host_, options, [host, desktop] {
        if (!desktop) return WindowDragBand::barHeightForZoomFactor(1.0);
        return host->topBandHeight();
    });
}

void GtkPageWindowController::showWindow() {
    window_->present();
}

void GtkPageWindowController::setTransientFor(WindowHandle parent) {
    gtk_window_set_transient_for(window_->gobj(), parent ? GTK_WINDOW(parent) : nullptr);
}

void GtkPageWindowController::close() {
    window_->close();
}

void GtkPageWindowController::detachContent() {
    if (host_ && content_) {
        content_->remove(*host_);
        host_ = nullptr;
    }
}

bool GtkPageWindowController::isVisible() const {
    return window_->get_visible();
}

bool GtkPageWindowController::isZoomed() const {
    return window_->is_maximized() || window_->is_fullscreen();
}

bool GtkPageWindowController::isFullScreen() const {
    return window_->is_fullscreen();
}

void GtkPageWindowController::setFullScreen(bool fullScreen) {
    if (fullScreen) {
        window_->fullscreen();
    } else {
        window_->unfullscreen();
    }
}

void GtkPageWindowController::miniaturize() {
    window_->minimize();
}

void GtkPageWindowController::setWebLoadFinishedBlock(std::function<void()> block) {
    if (host_) host_->setWebLoadFinishedBlock(std::move(block));
}

void GtkPageWindowController::requestWebPage() {
    if (host_) host_->requestWebPage();
}

void GtkPageWindowController::reloadWebPage() {
    if (host_) host_->reloadWebPage();
}

void GtkPageWindowController::setCameraInfo(std::optional<json> info) {
    cameraInfo_ = std::move(info);
    if (host_) host_->setCameraInfo(cameraInfo_);
}

void GtkPageWindowController::setReadFileList(const json& list) {
    if (host_) host_->setReadFileList(list);
}

void GtkPageWindowController::bindTokenGetSuccess(const std::string& token) {
    if (host_) host_->bindTokenGetSuccess(token);
}

void GtkPageWindowController::openDeviceFolderWithPath(const std::string& path,
                                                       const std::string& isSecret) {
    if (host_) host_->openDeviceFolderWithPath(path, isSecret);
}
