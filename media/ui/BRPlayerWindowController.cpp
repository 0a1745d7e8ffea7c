#include "media/ui/BRPlayerWindowController.h"

#include "platform/Dispatch.h"
#include "services/ZMFunctionTools.h"

#include <gtkmm/application.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace {

constexpr const char kControllerKey[] = "orvalle-player-window-controller";

// The players' palette: the video window is dark like its picture, its current item in the
// accent colour.
constexpr const char kPlayerCss[] = R"(
window.movie-player-window, window.movie-player-window .player-titlebar {
  background-color: rgb(7, 13, 24);
  color: rgb(221, 221, 226);
}
window.movie-player-window .boxed-list {
  background-color: rgba(255, 255, 255, 0.06);
  color: rgb(221, 221, 226);
}
window.movie-player-window .boxed-list > row:selected {
  background-color: rgba(0, 102, 255, 0.35);
}
.player-titlebar { min-height: 54px; }
.player-titlebar .title { font-weight: bold; }
)";

void installCssOnce() {
    static bool installed = false;
    if (installed) return;
    auto display = Gdk::Display::get_default();
    if (!display) return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(kPlayerCss);
    Gtk::StyleContext::add_provider_for_display(display, provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

BRPlayerWindowController*& parkedSlot(ShellServices::PlayerWindowKind kind) {
    static BRPlayerWindowController* movie = nullptr;
    static BRPlayerWindowController* music = nullptr;
    return kind == ShellServices::PlayerWindowKind::Movie ? movie : music;
}

}  // namespace

BRPlayerWindowController* BRPlayerWindowController::takeParked(Kind kind) {
    BRPlayerWindowController* parked = parkedSlot(kind);
    parkedSlot(kind) = nullptr;
    return parked;
}

void BRPlayerWindowController::reopen(const Models& list, int64_t index) {
    window();
    g_object_set_data(G_OBJECT(window_.gobj()), kControllerKey, this);
    overlay_->installMonitor(window_);
    if (window_.is_fullscreen()) window_.unfullscreen();
    showList(list, index);
}

BRPlayerWindowController::BRPlayerWindowController(Kind kind, Models list, int64_t index)
    : kind_(kind), list_(std::move(list)), playIndex_(index) {}

BRPlayerWindowController::~BRPlayerWindowController() {
    g_object_set_data(G_OBJECT(window_.gobj()), kControllerKey, nullptr);
    if (overlay_) overlay_->removeMonitor();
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

BRPlayerListView* BRPlayerWindowController::listView() {
    window();
    return dynamic_cast<BRPlayerListView*>(content_);
}

BRListenMouseView& BRPlayerWindowController::overlay() {
    window();
    return *overlay_;
}

void BRPlayerWindowController::setUpWindow() {
    loaded_ = true;
    installCssOnce();
    const bool music = kind_ == Kind::Music;
    g_object_set_data(G_OBJECT(window_.gobj()), kControllerKey, this);
    window_.add_css_class(music ? "music-player-window" : "movie-player-window");
    window_.set_default_size(music ? 440 : 960, music ? 640 : 600);
    window_.set_size_request(music ? 360 : 560, music ? 480 : 360);
    window_.set_hide_on_close(true);
    if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app)) {
        gtk_application_add_window(GTK_APPLICATION(app), window_.gobj());
    }

    // A title bar of our own, 54 points tall, so the buttons can sit 20 points down.
    auto* handle = Gtk::make_managed<Gtk::WindowHandle>();
    auto* bar = Gtk::make_managed<Gtk::CenterBox>();
    bar->add_css_class("player-titlebar");
    title_ = Gtk::make_managed<Gtk::Label>();
    title_->add_css_class("title");
    title_->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    titleArea_ = Gtk::make_managed<Gtk::Box>();
    titleArea_->append(*title_);
    bar->set_center_widget(*titleArea_);
    startControls_ = Gtk::make_managed<Gtk::WindowControls>(Gtk::PackType::START);
    endControls_ = Gtk::make_managed<Gtk::WindowControls>(Gtk::PackType::END);
    for (Gtk::WindowControls* controls : {startControls_, endControls_}) {
        controls->set_valign(Gtk::Align::START);
        controls->set_margin_start(8);
        controls->set_margin_end(8);
    }
    bar->set_start_widget(*startControls_);
    bar->set_end_widget(*endControls_);
    bar->set_size_request(-1, kTitleBarHeight);
    titleBar_ = bar;
    handle->set_child(*bar);
    window_.set_titlebar(*handle);

    stack_ = Gtk::make_managed<Gtk::Overlay>();
    overlay_ = Gtk::make_managed<BRListenMouseView>();
    stack_->add_overlay(*overlay_);
    window_.set_child(*stack_);
    overlay_->installMonitor(window_);
    if (music) overlay_->model().startListenForMusicWindow();
    replaceContent(makeContentView());

    window_.property_default_width().signal_changed().connect([this] { windowDidResize(); });
    window_.property_default_height().signal_changed().connect([this] { windowDidResize(); });
    window_.property_fullscreened().signal_changed().connect(
        [this] { contentFullScreen(window_.is_fullscreen()); });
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
    if (!content_) replaceContent(makeContentView());
    contentShowList(list_, playIndex_);
}

Gtk::Widget* BRPlayerWindowController::makeContentView() {
    return Gtk::make_managed<BRPlayerListView>(kind_ == Kind::Music);
}

void BRPlayerWindowController::contentShowList(const Models& list, int64_t index) {
    BRPlayerListView* view = listView();
    if (!view) return;
    view->play(list, index);
    title_->set_text(view->currentName());
    window_.set_title(view->currentName());
}

void BRPlayerWindowController::contentFullScreen(bool fullScreen) {
    BRPlayerListView* view = listView();
    if (!view) return;
    if (fullScreen) {
        view->windowEnterFullScreen();
    } else {
        view->windowExistFullScreen();
    }
}

void BRPlayerWindowController::replaceContent(Gtk::Widget* content) {
    content_ = content;
    if (content) {
        stack_->set_child(*content);
    } else {
        stack_->unset_child();
    }
}

void BRPlayerWindowController::setTitleWidget(Gtk::Widget* title) {
    if (customTitle_) titleArea_->remove(*customTitle_);
    customTitle_ = title;
    if (title) titleArea_->append(*title);
    title_->set_visible(!title);
}

void BRPlayerWindowController::changeBtnFrame() {
    // Buttons are about 24 points tall; the bar centres nothing, the margin places them.
    for (Gtk::WindowControls* controls : {startControls_, endControls_}) {
        controls->set_margin_top(static_cast<int>(windowControlBtnDesTop_));
    }
}

void BRPlayerWindowController::windowDidResize() {
    changeBtnFrame();
}

void BRPlayerWindowController::windowClosed() {
    // The player's teardown (stopping playback) belongs to the player; the window stops
    // listening for keys, forgets its registration and waits hidden for the next list.
    contentWillClose();
    overlay_->removeMonitor();
    g_object_set_data(G_OBJECT(window_.gobj()), kControllerKey, nullptr);
    if (auto shell = ZMFunctionTools::shellServices()) {
        if (shell->playerWindow(kind_) == window_.gobj()) shell->setPlayerWindow(kind_, nullptr);
    }
    BRPlayerWindowController*& parked = parkedSlot(kind_);
    if (parked && parked != this) delete parked;
    parked = this;
}
