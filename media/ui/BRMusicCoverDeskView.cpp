#include "media/ui/BRMusicCoverDeskView.h"

#include "media/ui/PlayerImages.h"
#include "platform/Dispatch.h"

#include <cairomm/context.h>
#include <gtkmm/snapshot.h>

#include <cmath>

namespace {

// The layers in the area's coordinates (origin top left).
constexpr graphene_rect_t kRecord = GRAPHENE_RECT_INIT(136, 6, 248, 248);
// The label (the small cover) on the record, about the record's centre.
constexpr graphene_rect_t kLabel = GRAPHENE_RECT_INIT(200, 70, 120, 120);
constexpr double kLabelRadius = 60;
constexpr graphene_rect_t kBigCover = GRAPHENE_RECT_INIT(0, 0, 260, 260);
constexpr double kBigCoverRadius = 20;
// The part of the label the sleeve leaves to be seen (the sleeve's straight edge covers the rest).
constexpr graphene_rect_t kLabelShown = GRAPHENE_RECT_INIT(
    kBigCover.size.width, kLabel.origin.y,
    kLabel.origin.x + kLabel.size.width - kBigCover.size.width, kLabel.size.height);
// The dot cut into the sleeve's edge; the sleeve's picture reaches to its right end.
constexpr graphene_rect_t kDot = GRAPHENE_RECT_INIT(250, 120, 20, 20);
constexpr graphene_rect_t kSleeve = GRAPHENE_RECT_INIT(0, 0, 270, 260);
constexpr graphene_rect_t kAxis = GRAPHENE_RECT_INIT(194, 17, 36, 36);
// The arm turns about its anchor (0, 0.94 of its height from the bottom) at this position.
constexpr float kArmWidth = 125;
constexpr float kArmHeight = 41;
constexpr float kArmX = 207;
constexpr float kArmY = 32;
constexpr float kArmAnchorY = kArmHeight * (1 - 0.94f);
// The arm's tip moves half a pixel a frame: it is drawn on every other frame.
constexpr double kArmFrameSeconds = 2 * BRMusicTurntable::kFrameSeconds;

using CairoRef = std::unique_ptr<cairo_t, GRelease<cairo_destroy>>;

void roundedPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double width,
                 double height, double radius) {
    cr->begin_new_sub_path();
    cr->arc(x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cr->arc(x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cr->arc(x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cr->arc(x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

// Paints `texture` scaled into the rectangle (filtered once here, never per frame).
void paintTexture(const Cairo::RefPtr<Cairo::Context>& cr,
                  const Glib::RefPtr<Gdk::Texture>& texture, double x, double y, double width,
                  double height) {
    if (!texture || texture->get_width() <= 0 || texture->get_height() <= 0) return;
    auto pixels = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, texture->get_width(),
                                              texture->get_height());
    pixels->flush();
    texture->download(pixels->get_data(), static_cast<gsize>(pixels->get_stride()));
    pixels->mark_dirty();
    cr->save();
    cr->translate(x, y);
    cr->scale(width / texture->get_width(), height / texture->get_height());
    cr->set_source(pixels, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
    cr->paint();
    cr->restore();
}

// A picture of the given size, drawn by `draw` once; its texture shares nothing with the surface.
template <typename Draw>
BRMusicCoverDeskView::Picture makePicture(int width, int height, Draw draw) {
    BRMusicCoverDeskView::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height);
    {
        auto cr = Cairo::Context::create(picture.surface);
        draw(cr);
    }
    picture.surface->flush();
    const int stride = picture.surface->get_stride();
    GBytesRef bytes(g_bytes_new(picture.surface->get_data(), static_cast<gsize>(stride) * height));
    picture.texture =
        Glib::wrap(gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes.get(), stride));
    return picture;
}

// Appends the picture filling `rect` (which has the picture's size).
void appendPicture(GtkSnapshot* snapshot, const BRMusicCoverDeskView::Picture& picture,
                   const graphene_rect_t& rect, bool cairo) {
    if (!picture.surface) return;
    if (!cairo) {
        gtk_snapshot_append_texture(snapshot, picture.texture->gobj(), &rect);
        return;
    }
    CairoRef cr(gtk_snapshot_append_cairo(snapshot, &rect));
    cairo_set_source_surface(cr.get(), picture.surface->cobj(), rect.origin.x, rect.origin.y);
    cairo_paint(cr.get());
}

}  // namespace

BRMusicCoverDeskView::BRMusicCoverDeskView(BRMusicTurntable& turntable)
    : Glib::ObjectBase("BRMusicCoverDeskView"), turntable_(turntable) {
    add_css_class("music-cover-desk");
    set_overflow(Gtk::Overflow::VISIBLE);
    const Glib::RefPtr<Gdk::Texture> record = player_images::named("music_roration_backImage");
    record_ =
        makePicture(248, 248, [&](const auto& cr) { paintTexture(cr, record, 0, 0, 248, 248); });
    const Glib::RefPtr<Gdk::Texture> arm = player_images::named("music_switch_swingArm");
    arm_ = makePicture(kArmWidth, kArmHeight,
                       [&](const auto& cr) { paintTexture(cr, arm, 0, 0, kArmWidth, kArmHeight); });
    const Glib::RefPtr<Gdk::Texture> axis = player_images::named("music_switch_axis");
    axis_ = makePicture(36, 36, [&](const auto& cr) { paintTexture(cr, axis, 0, 0, 36, 36); });
    coverChanged();
    // A step or swing that follows another is drawn on the grid already running; only a start
    // from rest, or a stop, has to be looked at now.
    turntable_.motionChanged = [this] {
        if (!frameScheduled()) frame();
    };
    turntable_.coverChanged = [this] { coverChanged(); };
}

BRMusicCoverDeskView::~BRMusicCoverDeskView() {
    detach();
}

void BRMusicCoverDeskView::detach() {
    if (detached_) return;
    detached_ = true;
    turntable_.motionChanged = nullptr;
    turntable_.coverChanged = nullptr;
    if (frameCall_) frameCall_->cancel();
    frameCall_.reset();
    if (watchedSurface_) g_signal_handler_disconnect(watchedSurface_, surfaceStateHandler_);
    watchedSurface_ = nullptr;
}

bool BRMusicCoverDeskView::frameScheduled() const {
    return frameCall_ && frameCall_->isPending();
}

void BRMusicCoverDeskView::coverChanged() {
    Glib::RefPtr<Gdk::Texture> art;
    if (const auto& data = turntable_.coverImage()) art = player_images::fromData(*data);
    smallCover_ = art ? art : player_images::named("music_default_small_cover");
    bigCover_ = art ? art : player_images::named("music_default_big_cover");
    makePictures();
    queue_draw();
}

void BRMusicCoverDeskView::makePictures() {
    label_ = makePicture(kLabel.size.width, kLabel.size.height, [&](const auto& cr) {
        cr->arc(kLabelRadius, kLabelRadius, kLabelRadius, 0, 2 * M_PI);
        cr->clip();
        paintTexture(cr, smallCover_, 0, 0, kLabel.size.width, kLabel.size.height);
    });
    sleeve_ = makePicture(kSleeve.size.width, kSleeve.size.height, [&](const auto& cr) {
        cr->save();
        roundedPath(cr, 0, 0, kBigCover.size.width, kBigCover.size.height, kBigCoverRadius);
        cr->clip();
        paintTexture(cr, bigCover_, 0, 0, kBigCover.size.width, kBigCover.size.height);
        cr->restore();
        cr->set_source_rgb(29 / 255.0, 29 / 255.0, 31 / 255.0);
        cr->arc(kDot.origin.x + kDot.size.width / 2, kDot.origin.y + kDot.size.height / 2,
                kDot.size.width / 2, 0, 2 * M_PI);
        cr->fill();
    });
    sleeveNode_.reset();
}

void BRMusicCoverDeskView::makeStillNodes(bool cairo) {
    auto node = [&](const Picture& picture, const graphene_rect_t& rect) {
        GtkSnapshot* snapshot = gtk_snapshot_new();
        appendPicture(snapshot, picture, rect, cairo);
        return NodeRef(gtk_snapshot_free_to_node(snapshot));
    };
    if (!recordNode_ || stillNodesForCairo_ != cairo) recordNode_ = node(record_, kRecord);
    if (!sleeveNode_ || stillNodesForCairo_ != cairo) sleeveNode_ = node(sleeve_, kSleeve);
    if (!axisNode_ || stillNodesForCairo_ != cairo) axisNode_ = node(axis_, kAxis);
    stillNodesForCairo_ = cairo;
}

bool BRMusicCoverDeskView::canBeSeen() const {
    if (detached_ || !get_mapped()) return false;
    GdkSurface* surface = watchedSurface_;
    return !(surface && GDK_IS_TOPLEVEL(surface) &&
             (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED));
}

void BRMusicCoverDeskView::frame() {
    if (frameCall_) frameCall_->cancel();
    frameCall_.reset();
    if (!canBeSeen()) return;
    const double now = dispatch::clock().now();
    if (turntable_.recordAngleAt(now) != drawnRecord_ || armAngleAt(now) != drawnArm_) {
        queue_draw();
    }
    if (const auto next = turntable_.nextFrameAfter(now)) {
        frameCall_ = dispatch::after(*next - now, liveness_.guard([this] { frame(); }));
    }
}

void BRMusicCoverDeskView::watchToplevel() {
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(gobj()));
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || surface == watchedSurface_) return;
    if (watchedSurface_) g_signal_handler_disconnect(watchedSurface_, surfaceStateHandler_);
    watchedSurface_ = surface;
    surfaceStateHandler_ = g_signal_connect_swapped(surface, "notify::state",
                                                    G_CALLBACK(+[](BRMusicCoverDeskView* self) {
                                                        // Shown again after being minimized: the
                                                        // angles moved on meanwhile.
                                                        if (self->canBeSeen()) self->queue_draw();
                                                        self->frame();
                                                    }),
                                                    this);
}

void BRMusicCoverDeskView::on_map() {
    Gtk::Widget::on_map();
    if (detached_) return;
    watchToplevel();
    queue_draw();
    frame();
}

void BRMusicCoverDeskView::on_unmap() {
    if (frameCall_) frameCall_->cancel();
    frameCall_.reset();
    if (watchedSurface_) g_signal_handler_disconnect(watchedSurface_, surfaceStateHandler_);
    watchedSurface_ = nullptr;
    Gtk::Widget::on_unmap();
}

void BRMusicCoverDeskView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum,
                                         int& natural, int& minimumBaseline,
                                         int& naturalBaseline) const {
    minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? kWidth : kHeight;
    minimumBaseline = naturalBaseline = -1;
}

void BRMusicCoverDeskView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    drawAt(snapshot->gobj(), dispatch::clock().now());
}

double BRMusicCoverDeskView::armAngleAt(double now) const {
    return turntable_.armAngleAt(std::floor(now / kArmFrameSeconds) * kArmFrameSeconds);
}

void BRMusicCoverDeskView::drawAt(GtkSnapshot* snapshot, double now) {
    ++framesDrawn_;
    drawnRecord_ = turntable_.recordAngleAt(now);
    drawnArm_ = armAngleAt(now);
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(gobj()));
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    const bool cairo = renderer && GSK_IS_CAIRO_RENDERER(renderer);
    makeStillNodes(cairo);

    // The record, then its label turned about the record's centre; a negative angle turns
    // clockwise on screen. With cairo the label is turned inside a node of fixed bounds, the part
    // the sleeve leaves to be seen, so a frame redraws that and no more.
    gtk_snapshot_append_node(snapshot, recordNode_.get());
    const float centreX = kLabel.origin.x + kLabel.size.width / 2;
    const float centreY = kLabel.origin.y + kLabel.size.height / 2;
    if (cairo && label_.surface) {
        CairoRef cr(gtk_snapshot_append_cairo(snapshot, &kLabelShown));
        cairo_translate(cr.get(), centreX, centreY);
        cairo_rotate(cr.get(), -drawnRecord_);
        cairo_set_source_surface(cr.get(), label_.surface->cobj(), -kLabelRadius, -kLabelRadius);
        cairo_paint(cr.get());
    } else if (label_.texture) {
        gtk_snapshot_save(snapshot);
        graphene_point_t centre = GRAPHENE_POINT_INIT(centreX, centreY);
        gtk_snapshot_translate(snapshot, &centre);
        gtk_snapshot_rotate(snapshot, static_cast<float>(-drawnRecord_ * 180 / M_PI));
        const graphene_rect_t rect = GRAPHENE_RECT_INIT(
            -kLabel.size.width / 2, -kLabel.size.height / 2, kLabel.size.width, kLabel.size.height);
        gtk_snapshot_append_texture(snapshot, label_.texture->gobj(), &rect);
        gtk_snapshot_restore(snapshot);
    }

    // The sleeve with its dot, the tone arm about its anchor (the same node while its angle
    // holds), then the arm's pivot.
    gtk_snapshot_append_node(snapshot, sleeveNode_.get());
    if (!armNode_ || armNodeAngle_ != drawnArm_ || armNodeForCairo_ != cairo) {
        GtkSnapshot* arm = gtk_snapshot_new();
        graphene_point_t anchor = GRAPHENE_POINT_INIT(kArmX, kArmY);
        gtk_snapshot_translate(arm, &anchor);
        gtk_snapshot_rotate(arm, static_cast<float>(-drawnArm_ * 180 / M_PI));
        appendPicture(arm, arm_, GRAPHENE_RECT_INIT(0, -kArmAnchorY, kArmWidth, kArmHeight), cairo);
        armNode_.reset(gtk_snapshot_free_to_node(arm));
        armNodeAngle_ = drawnArm_;
        armNodeForCairo_ = cairo;
    }
    if (armNode_) gtk_snapshot_append_node(snapshot, armNode_.get());
    gtk_snapshot_append_node(snapshot, axisNode_.get());
}
