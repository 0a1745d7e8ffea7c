/*
 * Assembles the music player's window content and connects it to a BRMusicController, which it
 * owns. The constructor makes the parts on the controller's models, sets the callbacks and then
 * starts the controller. From then on layout computes each frame from the view's size and the
 * playlist panel's slide, while background presses and media keys are passed to the controller.
 * The control bar's frame is the base for those of the cover and the volume popup. teardown undoes
 * the connections while the controller still exists, and tornDown_ turns later events away.
 */
#include "media/ui/BRMusicControllerView.h"

#include "media/ui/BRMusicCoverDeskView.h"
#include "media/ui/BRMusicPlayerControlBar.h"
#include "media/ui/BRMusicPlayerTitleBar.h"
#include "media/ui/ZMMusicListBar.h"
#include "media/ui/ZMMusicVolumeBar.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

namespace {

// The music player's palette: its background RGB (29, 29, 31), the bars' translucent panel, the
// panel's own darker blue-grey, light text and the accent for the current track.
constexpr const char kMusicCss[] = R"(
window.music-player-window, window.music-player-window .player-titlebar {
  background-color: rgb(29, 29, 31);
  color: rgb(221, 221, 226);
}
.music-title { font-weight: bold; color: rgb(221, 221, 226); }
.music-control-bar { background-color: rgba(7, 13, 24, 0.7); border-radius: 20px; }
.music-time { font-size: 11px; color: rgba(221, 221, 226, 0.8); }
.music-volume-bar { background-color: rgba(7, 13, 24, 0.7); border-radius: 12px; }
.music-volume-value { font-size: 12px; color: rgb(221, 221, 226); }
.music-list-bar { background-color: rgb(14, 18, 26); border-radius: 12px; }
.music-list-count { font-size: 14px; font-weight: bold; color: rgb(221, 221, 226); }
.music-list-rows, .music-list-rows > row { background: transparent; padding: 0; }
.music-list-rows > row:hover { background-color: rgba(255, 255, 255, 0.05); }
.music-row-name { font-size: 13px; color: rgb(221, 221, 226); }
.music-row-name.selected-track { color: rgb(0, 102, 255); }
.music-list-empty { font-size: 13px; color: rgba(221, 221, 226, 0.6); margin: 24px; }
)";

void installCssOnce() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    // Without a display nothing is marked as installed, so the next view tries again.
    if (installed || !display) return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(kMusicCss);
    Gtk::StyleContext::add_provider_for_display(display, provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

}  // namespace

BRMusicControllerView::BRMusicControllerView(BRListenMouseView& overlay)
    : Glib::ObjectBase("BRMusicControllerView"),
      overlay_(overlay),
      controller_(std::make_unique<BRMusicController>(overlay.sharedModel())) {
    installCssOnce();
    add_css_class("music-controller-view");
    set_hexpand(true);
    set_vexpand(true);
    // Cuts off whatever part of the sliding playlist panel lies beyond the view's edge.
    set_overflow(Gtk::Overflow::HIDDEN);

    BRMusicController& c = *controller_;
    // The order of the set_parent calls is the drawing order: the playlist panel lies over the
    // cover, and the volume popup, added last, over the control bar.
    coverDesk_ = Gtk::make_managed<BRMusicCoverDeskView>(c.turntable());
    coverDesk_->set_parent(*this);
    listBar_ = Gtk::make_managed<ZMMusicListBar>(c.musicListBar());
    listBar_->set_parent(*this);
    // A slide changes positions but no sizes, so a new allocation is enough and nothing is
    // measured again.
    listBar_->slideMoved = [this] { queue_allocate(); };
    controlBar_ = Gtk::make_managed<BRMusicPlayerControlBar>(c.playControlBar());
    controlBar_->set_parent(*this);
    // The engine's time events show with the turning record's frames.
    controlBar_->later = [this](std::function<void()> refresh) {
        // While no frame is scheduled, withNextFrame runs the refresh at once, so the time also
        // updates when the record rests. The pointer is null after teardown.
        if (coverDesk_) coverDesk_->withNextFrame(std::move(refresh));
    };
    volumeBar_ = Gtk::make_managed<ZMMusicVolumeBar>(c.musicVolumeBar());
    volumeBar_->set_parent(*this);
    titleBar_ = std::make_unique<BRMusicPlayerTitleBar>(c.playTitleBar());

    // The overlay lets the pointer through to the controls; presses on the background reach it.
    overlay_.set_can_target(false);
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect(
        [this](int count, double x, double y) { backgroundPressed(count, x, y); });
    add_controller(click);
    // The window is looked up at each call, as the view has no root yet while it is being
    // constructed.
    c.isKeyWindow = [this] {
        auto* window = dynamic_cast<Gtk::Window*>(get_root());
        return window && window->is_active() && window->get_visible();
    };
    signal_realize().connect([this] { watchMediaKeys(); });
    // Last, so that the controller finds the parts and callbacks in place when it starts.
    c.viewDidLoad();
}

// Runs at each realize. If the view is in the same window as before it keeps its key controller;
// in another window it takes the old one off first, so one press is not handled twice.
void BRMusicControllerView::watchMediaKeys() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (tornDown_ || !window || (mediaKeys_ && mediaKeys_->get_widget() == window)) return;
    if (mediaKeys_ && mediaKeys_->get_widget()) {
        mediaKeys_->get_widget()->remove_controller(mediaKeys_);
    }
    mediaKeys_ = Gtk::EventControllerKey::create();
    // The false connects the handler ahead of the default one, so its return value can stop the
    // key from going further.
    mediaKeys_->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) { return mediaKeyPressed(keyval); }, false);
    window->add_controller(mediaKeys_);
}

bool BRMusicControllerView::mediaKeyPressed(guint keyval) {
    if (tornDown_) return false;
    switch (keyval) {
        case GDK_KEY_AudioPlay:
        case GDK_KEY_AudioPause:
            return controller_->listenedKeyDownEvent(BRListenMouseModel::kKeySpace);
        case GDK_KEY_AudioNext:
            return controller_->listenedKeyDownEvent(BRListenMouseModel::kKeyRight);
        case GDK_KEY_AudioPrev:
            return controller_->listenedKeyDownEvent(BRListenMouseModel::kKeyLeft);
        default:
            return false;
    }
}

BRMusicControllerView::~BRMusicControllerView() {
    // gobj() is null once GTK has finalized the widget; the children can then no longer be
    // unparented here.
    if (gobj()) teardown();
    controller_.reset();
    titleBar_.reset();
}

// Safe to call twice, as the second call returns at once. The order matters: the controller closes
// first, then the parts let go of its models, then they are unparented and their pointers cleared.
// The accessors that return parts by reference must not be used afterwards.
void BRMusicControllerView::teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    controller_->windowWillClose();
    // The overlay belongs to the window and can outlast the controller, so no key block may stay
    // behind on its model.
    overlay_.model().keyDownBlock = nullptr;
    if (mediaKeys_ && mediaKeys_->get_widget()) {
        mediaKeys_->get_widget()->remove_controller(mediaKeys_);
    }
    mediaKeys_.reset();
    coverDesk_->detach();
    // The bars may outlive this view (GTK lets go of a focused one later); the models they show
    // go with the controller.
    listBar_->detach();
    controlBar_->detach();
    volumeBar_->detach();
    while (Gtk::Widget* child = get_first_child()) child->unparent();
    coverDesk_ = nullptr;
    listBar_ = nullptr;
    controlBar_ = nullptr;
    volumeBar_ = nullptr;
}

// Coordinates come in relative to this view. The overlay gets them translated into its own, while
// the controller gets them untranslated, to match the frames passed along with them.
void BRMusicControllerView::backgroundPressed(int count, double x, double y) {
    if (tornDown_) return;
    // Only a press on the background itself (or the cover area) is the overlay's.
    Gtk::Widget* picked = pick(x, y, Gtk::PickFlags::DEFAULT);
    if (picked && picked != this && !picked->is_ancestor(*coverDesk_) && picked != coverDesk_) {
        return;
    }
    // The untranslated values stay in place if the translation fails.
    double ox = x, oy = y;
    translate_coordinates(overlay_, x, y, ox, oy);
    // The overlay hears of every press that gets this far, but the controller only of the first in
    // a series, so a double click gives it one oneClicked.
    if (overlay_.pressed(ox, oy, count) && count == 1) {
        controller_->oneClicked(x, y, {listBarFrame(), controlBarFrame(), volumeBarFrame()});
    }
}

ZMRect BRMusicControllerView::controlBarFrame() const {
    // Centred in the room the playlist panel leaves: the whole width while it is closed, and
    // moving aside with the panel as it slides in and out.
    const double h = get_height();
    // The room taken shrinks with the slide: all of the panel's width and inset at offset 0, half
    // at half the width, none at the full width or while the panel is hidden.
    const double panel = listBar_ && listBar_->get_visible()
                             ? (ZMMusicListBar::kWidth + kListBarInset) *
                                   (1.0 - listBar_->slideOffset() / ZMMusicListBar::kWidth)
                             : 0.0;
    // In a narrow view the bar stops at the left inset and does not go past the edge.
    const double x = std::max(static_cast<double>(kListBarInset),
                              (get_width() - panel - BRMusicPlayerControlBar::kWidth) / 2.0);
    // In a view 560 high, the bar's bottom edge is at 540.
    return {std::round(x), h - kControlBarBottom - BRMusicPlayerControlBar::kHeight,
            BRMusicPlayerControlBar::kWidth, BRMusicPlayerControlBar::kHeight};
}

ZMRect BRMusicControllerView::volumeBarFrame() const {
    // Its bottom edge 65 below the top of the control bar, 100 in from the bar's right end.
    const ZMRect bar = controlBarFrame();
    return {bar.maxX() - 100, bar.y + 65 - ZMMusicVolumeBar::kHeight, ZMMusicVolumeBar::kWidth,
            ZMMusicVolumeBar::kHeight};
}

ZMRect BRMusicControllerView::listBarFrame() const {
    const double w = get_width(), h = get_height();
    // The resting place of the open panel; the slide is added during allocation, not here.
    return {w - ZMMusicListBar::kWidth - kListBarInset, h - kListBarInset - ZMMusicListBar::kHeight,
            ZMMusicListBar::kWidth, ZMMusicListBar::kHeight};
}

ZMRect BRMusicControllerView::coverDeskFrame() const {
    // Centred over the control bar, in the middle of the height above it.
    const ZMRect bar = controlBarFrame();
    const double x = bar.x + (bar.width - BRMusicCoverDeskView::kWidth) / 2;
    // Where the room above the bar is lower than the cover area, the area starts at the top edge
    // and reaches down over the bar's top.
    const double y = std::max(0.0, (bar.y - BRMusicCoverDeskView::kHeight) / 2);
    return {x, y, BRMusicCoverDeskView::kWidth, BRMusicCoverDeskView::kHeight};
}

Gtk::SizeRequestMode BRMusicControllerView::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void BRMusicControllerView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum,
                                          int& natural, int& minimumBaseline,
                                          int& naturalBaseline) const {
    // Minimum and natural are equal and do not depend on the children, so a part that changes its
    // size never resizes the window's content.
    minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? kMinWidth : kMinHeight;
    minimumBaseline = naturalBaseline = -1;
}

// GTK expects a widget to be measured before it is allocated, so both directions are measured and
// the results dropped; the frame alone sets the size. Fractions are cut off, 12.5 becoming 12.
void BRMusicControllerView::place(Gtk::Widget& child, const ZMRect& frame, int baseline) {
    int minimum = 0, natural = 0, minBase = 0, natBase = 0;
    child.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minBase, natBase);
    child.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minBase, natBase);
    Gtk::Allocation allocation(static_cast<int>(frame.x), static_cast<int>(frame.y),
                               static_cast<int>(frame.width), static_cast<int>(frame.height));
    child.size_allocate(allocation, baseline);
}

void BRMusicControllerView::size_allocate_vfunc(int, int, int baseline) {
    // The part pointers are null after teardown.
    if (tornDown_) return;
    place(*coverDesk_, coverDeskFrame(), baseline);
    ZMRect list = listBarFrame();
    // A growing offset moves the panel to the right.
    list.x += listBar_->slideOffset();
    place(*listBar_, list, baseline);
    place(*controlBar_, controlBarFrame(), baseline);
    place(*volumeBar_, volumeBarFrame(), baseline);
}

void BRMusicControllerView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const GdkRGBA background = {29 / 255.0f, 29 / 255.0f, 31 / 255.0f, 1.0f};
    const graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
    // Painted before the children, or it would cover them.
    gtk_snapshot_append_color(snapshot->gobj(), &background, &bounds);
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
        snapshot_child(*child, snapshot);
    }
}
