#include "media/ui/BRPlayerWindowController.h"

#include "media/ui/BRPlayerStyle.h"
#include "media/ui/WindowFrameSync.h"
#include "platform/Dispatch.h"
#include "services/ZMFunctionTools.h"

#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/centerbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/windowhandle.h>

namespace {

constexpr const char kControllerKey[] = "orvalle-player-window-controller";

int& liveControllers() {
    static int count = 0;
    return count;
}

}  // namespace

BRPlayerWindowController::BRPlayerWindowController(Kind kind, Models list, int64_t index)
    : kind_(kind), list_(std::move(list)), playIndex_(index) {
    ++liveControllers();
}

BRPlayerWindowController::~BRPlayerWindowController() {
    --liveControllers();
    g_object_set_data(G_OBJECT(window_.gobj()), kControllerKey, nullptr);
    if (overlay_) overlay_->removeMonitor();
    releaseSurfaceSizeHandler(window_.gobj());
}

void BRPlayerWindowController::releaseSurfaceSizeHandler(GtkWindow* window) {
    // GTK 4.8 leaves a window's "compute-size" handler on its surface when the window is
    // destroyed, and the surface outlives the window (GDK's X11 backend keeps it until the server
    // confirms its end): a later layout of the surface then calls into the freed window. The
    // window lets go of that handler itself first. (GTK's own teardown disconnects the others.)
    if (!window) return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
    const guint computeSize = g_signal_lookup("compute-size", GDK_TYPE_TOPLEVEL);
    g_signal_handlers_disconnect_matched(
        surface, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
        computeSize, 0, nullptr, nullptr, window);
}

int BRPlayerWindowController::liveCount() {
    return liveControllers();
}

BRPlayerWindowController* BRPlayerWindowController::fromHandle(ShellServices::WindowHandle handle) {
    if (!handle || !GTK_IS_WINDOW(handle)) return nullptr;
    return static_cast<BRPlayerWindowController*>(
        g_object_get_data(G_OBJECT(handle), kControllerKey));
}

Gtk::Window& BRPlayerWindowController::window() {
    if (!loaded_) setUpWindow();
    return window_;
}

BRPlayerContent& BRPlayerWindowController::content() {
    window();
    return *content_;
}

BRListenMouseView& BRPlayerWindowController::overlay() {
    window();
    return *overlay_;
}

void BRPlayerWindowController::setUpWindow() {
    loaded_ = true;
    BRPlayerStyle::install();
    const bool music = kind_ == Kind::Music;
    g_object_set_data(G_OBJECT(window_.gobj()), kControllerKey, this);
    window_.add_css_class(music ? "music-player-window" : "movie-player-window");
    window_.set_default_size(music ? 440 : 960, music ? 640 : 600);
    window_.set_size_request(music ? 360 : 560, music ? 480 : 360);
    // Both players redraw many times a second: no frame waits on a window manager that is not
    // there to answer.
    window_frame_sync::followWindow(window_.gobj());
    // A close hides the window; the controller and its window go right after the close.
    window_.set_hide_on_close(true);
    if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app)) {
        gtk_application_add_window(GTK_APPLICATION(app), window_.gobj());
    }

    content_ = makeContent();
    if (content_->drawsTitleBar()) {
        // The player's own bar at the top of its picture holds the window's buttons; the
        // window's title bar is a hidden stand-in, so the picture reaches the top edge.
        auto* none = Gtk::make_managed<Gtk::Box>();
        none->set_visible(false);
        window_.set_titlebar(*none);
    } else {
        // A title bar of our own, 54 points tall, so the buttons can sit 20 points down, on
        // one row with the title.
        auto* handle = Gtk::make_managed<Gtk::WindowHandle>();
        auto* backdrop = Gtk::make_managed<Gtk::Box>();
        backdrop->add_css_class("player-titlebar");
        auto* bar = Gtk::make_managed<Gtk::CenterBox>();
        bar->set_hexpand(true);
        bar->set_valign(Gtk::Align::START);
        titleBand_ = bar;
        title_ = Gtk::make_managed<Gtk::Label>();
        title_->add_css_class("title");
        title_->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        titleArea_ = Gtk::make_managed<Gtk::Box>();
        titleArea_->set_valign(Gtk::Align::CENTER);
        titleArea_->append(*title_);
        customTitle_ = content_->titleWidget();
        if (customTitle_) {
            titleArea_->append(*customTitle_);
            title_->set_visible(false);
        }
        bar->set_center_widget(*titleArea_);
        startControls_ = Gtk::make_managed<Gtk::WindowControls>(Gtk::PackType::START);
        endControls_ = Gtk::make_managed<Gtk::WindowControls>(Gtk::PackType::END);
        for (Gtk::WindowControls* controls : {startControls_, endControls_}) {
            controls->set_valign(Gtk::Align::CENTER);
            controls->set_margin_start(8);
            controls->set_margin_end(8);
        }
        bar->set_start_widget(*startControls_);
        bar->set_end_widget(*endControls_);
        bar->set_margin_top(static_cast<int>(windowControlBtnDesTop_));
        backdrop->set_size_request(-1, kTitleBarHeight);
        backdrop->append(*bar);
        handle->set_child(*backdrop);
        window_.set_titlebar(*handle);
    }

    overlay_ = content_->listenMouseView();
    if (overlay_) {
        window_.set_child(content_->widget());
    } else {
        auto* stack = Gtk::make_managed<Gtk::Overlay>();
        overlay_ = Gtk::make_managed<BRListenMouseView>();
        stack->set_child(content_->widget());
        stack->add_overlay(*overlay_);
        window_.set_child(*stack);
    }
    overlay_->installMonitor(window_);
    if (music) overlay_->model().startListenForMusicWindow();

    window_.property_default_width().signal_changed().connect([this] { windowDidResize(); });
    window_.property_default_height().signal_changed().connect([this] { windowDidResize(); });
    window_.property_fullscreened().signal_changed().connect([this] {
        if (window_.is_fullscreen()) {
            content_->windowEnterFullScreen();
        } else {
            content_->windowExistFullScreen();
        }
    });
    window_.signal_close_request().connect(
        [this] {
            windowClosed();
            return false;
        },
        false);

    showList(list_, playIndex_);
    dispatch::after(0.1, liveness_.guard([this] { changeBtnFrame(); }));
}

void BRPlayerWindowController::showList(const Models& list, int64_t index) {
    list_ = list;
    playIndex_ = index;
    content_->play(list_, playIndex_);
    if (title_) title_->set_text(content_->currentName());
    window_.set_title(content_->currentName());
}

void BRPlayerWindowController::changeBtnFrame() {
    const int top = static_cast<int>(windowControlBtnDesTop_);
    if (content_ && content_->drawsTitleBar()) {
        content_->setWindowButtonsTop(top);
        return;
    }
    if (titleBand_) titleBand_->set_margin_top(top);
}

int BRPlayerWindowController::windowButtonsTop() const {
    if (content_ && content_->drawsTitleBar()) return content_->windowButtonsTop();
    return titleBand_ ? titleBand_->get_margin_top() : 0;
}

void BRPlayerWindowController::windowDidResize() {
    changeBtnFrame();
}

void BRPlayerWindowController::windowClosed() {
    if (closing_) return;
    closing_ = true;
    // The player stops and lets go of the engine; the window stops listening for keys and
    // forgets its registration.
    content_->windowWillClose();
    if (customTitle_) {
        titleArea_->remove(*customTitle_);
        customTitle_ = nullptr;
    }
    overlay_->removeMonitor();
    g_object_set_data(G_OBJECT(window_.gobj()), kControllerKey, nullptr);
    if (auto shell = ZMFunctionTools::shellServices()) {
        if (shell->playerWindow(kind_) == window_.gobj()) shell->setPlayerWindow(kind_, nullptr);
    }
    // The window hides now; the controller and the window go once the close has run its
    // course (not from inside the window's own signal).
    dispatch::main(liveness_.guard([this] { delete this; }));
}
