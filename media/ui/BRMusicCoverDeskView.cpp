#include "media/ui/BRMusicCoverDeskView.h"

#include "media/ui/PlayerImages.h"
#include "platform/Dispatch.h"

#include <cairomm/context.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The layers in the area's coordinates (origin top left).
constexpr graphene_rect_t kRecord = GRAPHENE_RECT_INIT(136, 6, 248, 248);
// The label (the small cover) on the record, about the record's centre.
constexpr graphene_rect_t kLabel = GRAPHENE_RECT_INIT(200, 70, 120, 120);
constexpr double kLabelRadius = 60;
constexpr graphene_rect_t kBigCover = GRAPHENE_RECT_INIT(0, 0, 260, 260);
constexpr double kBigCoverRadius = 20;
// The part of the label the sleeve leaves to be seen (the sleeve's straight edge covers the rest),
// from a few pixels under that edge, where the sleeve's picture fades out.
constexpr float kSleeveEdge = 4;
constexpr graphene_rect_t kLabelShown = GRAPHENE_RECT_INIT(
    kBigCover.size.width - kSleeveEdge, kLabel.origin.y,
    kLabel.origin.x + kLabel.size.width - kBigCover.size.width + kSleeveEdge, kLabel.size.height);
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
// The arm's tip moves under a pixel a frame: it is drawn on every other frame.
constexpr double kArmFrameSeconds = 2 * BRMusicTurntable::kFrameSeconds;
// With cairo the arm is drawn at the nearest of these angles (its tip a third of a pixel apart),
// each picture made once: a swing passes through 16 or 32 of them.
constexpr double kArmAngleQuantum = BRMusicTurntable::kArmAngle / 16;
constexpr int kArmAngles = 2 * 16 + 1;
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

// A node of cairo drawing within `bounds`, drawn by `draw` once with the area's coordinates.
template <typename Draw>
GskRenderNode* cairoNode(const graphene_rect_t& bounds, Draw draw) {
    GtkSnapshot* snapshot = gtk_snapshot_new();
    {
        CairoRef cr(gtk_snapshot_append_cairo(snapshot, &bounds));
        draw(cr.get());
    }
    return gtk_snapshot_free_to_node(snapshot);
}

// A node of the picture drawn by `draw` (in the area's coordinates) within `bounds`, whole
// pixels: the picture is made once, and drawing the node only copies it.
template <typename Draw>
GskRenderNode* bakedNode(const graphene_rect_t& bounds, Draw draw) {
    auto picture = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32,
                                               static_cast<int>(bounds.size.width),
                                               static_cast<int>(bounds.size.height));
    {
        CairoRef cr(cairo_create(picture->cobj()));
        cairo_translate(cr.get(), -bounds.origin.x, -bounds.origin.y);
        draw(cr.get());
    }
    picture->flush();
    return cairoNode(bounds, [&](cairo_t* cr) {
        cairo_set_source_surface(cr, picture->cobj(), bounds.origin.x, bounds.origin.y);
        cairo_paint(cr);
    });
}

// `rect` cut around `hole`: the pieces above it, below it, left and right of it (those that are
// not empty), none reaching more than a pixel into the hole. Neighbours overlap by that pixel, so
// that no seam shows where they meet when the area is drawn scaled (a picture of the window made
// at another size); the hole's own picture is drawn from the same pictures.
std::vector<graphene_rect_t> piecesAround(const graphene_rect_t& rect,
                                          const graphene_rect_t& hole) {
    const float left = rect.origin.x, top = rect.origin.y;
    const float right = left + rect.size.width, bottom = top + rect.size.height;
    const float holeLeft = std::clamp(hole.origin.x + 1, left, right);
    const float holeRight = std::clamp(hole.origin.x + hole.size.width - 1, left, right);
    const float holeTop = std::clamp(hole.origin.y + 1, top, bottom);
    const float holeBottom = std::clamp(hole.origin.y + hole.size.height - 1, top, bottom);
    const float sideTop = std::max(top, holeTop - 1), sideBottom = std::min(bottom, holeBottom + 1);
    const graphene_rect_t pieces[] = {
        GRAPHENE_RECT_INIT(left, top, right - left, holeTop - top),
        GRAPHENE_RECT_INIT(left, holeBottom, right - left, bottom - holeBottom),
        GRAPHENE_RECT_INIT(left, sideTop, holeLeft - left, sideBottom - sideTop),
        GRAPHENE_RECT_INIT(holeRight, sideTop, right - holeRight, sideBottom - sideTop),
    };
    std::vector<graphene_rect_t> kept;
    for (const graphene_rect_t& piece : pieces) {
        if (piece.size.width > 0 && piece.size.height > 0) kept.push_back(piece);
    }
    return kept;
}

// A node of the part `piece` of a picture lying at `rect`.
GskRenderNode* pictureNode(const BRMusicCoverDeskView::Picture& picture,
                           const graphene_rect_t& rect, const graphene_rect_t& piece) {
    if (!picture.surface) return nullptr;
    return cairoNode(piece, [&](cairo_t* cr) {
        cairo_set_source_surface(cr, picture.surface->cobj(), rect.origin.x, rect.origin.y);
        cairo_paint(cr);
    });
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
    beforeFrame_.clear();
    if (watchedSurface_) g_signal_handler_disconnect(watchedSurface_, surfaceStateHandler_);
    watchedSurface_ = nullptr;
}

bool BRMusicCoverDeskView::frameScheduled() const {
    return frameCall_ && frameCall_->isPending();
}

void BRMusicCoverDeskView::withNextFrame(std::function<void()> fn) {
    if (!fn) return;
    if (!frameScheduled()) {
        fn();
        return;
    }
    beforeFrame_.push_back(std::move(fn));
}

void BRMusicCoverDeskView::runBeforeFrame() {
    std::vector<std::function<void()>> waiting;
    waiting.swap(beforeFrame_);
    for (auto& fn : waiting) fn();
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
    sleeveNodes_.clear();
    labelNodes_.clear();
}

int BRMusicCoverDeskView::labelAngleIndex(double angle) {
    const auto steps = static_cast<long>(std::lround(-angle / BRMusicTurntable::kFrameAngle));
    return static_cast<int>(((steps % kLabelAngles) + kLabelAngles) % kLabelAngles);
}

size_t BRMusicCoverDeskView::labelPicturesMade() const {
    size_t made = 0;
    for (const NodeRef& node : labelNodes_) made += node ? 1 : 0;
    return made;
}

GskRenderNode* BRMusicCoverDeskView::labelNode(int index) {
    if (labelNodes_.size() != kLabelAngles) labelNodes_.resize(kLabelAngles);
    NodeRef& node = labelNodes_[static_cast<size_t>(index)];
    if (node || !label_.surface) return node.get();
    // With the record under it and the sleeve's edge over it, as the layers lie.
    node.reset(bakedNode(kLabelShown, [&](cairo_t* cr) {
        if (record_.surface) {
            cairo_set_source_surface(cr, record_.surface->cobj(), kRecord.origin.x,
                                     kRecord.origin.y);
            cairo_paint(cr);
        }
        // Turned about the record's centre; a positive turn in cairo is clockwise on screen.
        cairo_save(cr);
        cairo_translate(cr, kLabel.origin.x + kLabelRadius, kLabel.origin.y + kLabelRadius);
        cairo_rotate(cr, index * BRMusicTurntable::kFrameAngle);
        cairo_set_source_surface(cr, label_.surface->cobj(), -kLabelRadius, -kLabelRadius);
        cairo_paint(cr);
        cairo_restore(cr);
        if (sleeve_.surface) {
            cairo_set_source_surface(cr, sleeve_.surface->cobj(), kSleeve.origin.x,
                                     kSleeve.origin.y);
            cairo_paint(cr);
        }
    }));
    return node.get();
}

void BRMusicCoverDeskView::makeStillNodes(bool cairo) {
    if (stillNodesMade_ && stillNodesForCairo_ == cairo && !sleeveNodes_.empty()) return;
    auto node = [&](const Picture& picture, const graphene_rect_t& rect) {
        GtkSnapshot* snapshot = gtk_snapshot_new();
        appendPicture(snapshot, picture, rect, cairo);
        return NodeRef(gtk_snapshot_free_to_node(snapshot));
    };
    recordNodes_.clear();
    sleeveNodes_.clear();
    if (cairo) {
        // Cut around the label's part: they draw nothing in the area a turning label redraws.
        for (const graphene_rect_t& piece : piecesAround(kRecord, kLabelShown)) {
            recordNodes_.emplace_back(pictureNode(record_, kRecord, piece));
        }
        for (const graphene_rect_t& piece : piecesAround(kSleeve, kLabelShown)) {
            sleeveNodes_.emplace_back(pictureNode(sleeve_, kSleeve, piece));
        }
    } else {
        recordNodes_.push_back(node(record_, kRecord));
        sleeveNodes_.push_back(node(sleeve_, kSleeve));
    }
    axisNode_ = node(axis_, kAxis);
    stillNodesForCairo_ = cairo;
    stillNodesMade_ = true;
}

bool BRMusicCoverDeskView::canBeSeen() const {
    return !detached_ && !minimized_ && get_mapped();
}

void BRMusicCoverDeskView::readToplevelState() {
    GdkSurface* surface = watchedSurface_;
    minimized_ = surface && GDK_IS_TOPLEVEL(surface) &&
                 (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

void BRMusicCoverDeskView::frame() {
    if (frameCall_) frameCall_->cancel();
    frameCall_.reset();
    runBeforeFrame();
    if (!canBeSeen()) return;
    const double now = dispatch::clock().now();
    if (labelAngleIndex(turntable_.recordAngleAt(now)) != drawnLabel_ ||
        armAngleAt(now) != drawnArm_) {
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
    readToplevelState();
    surfaceStateHandler_ = g_signal_connect_swapped(surface, "notify::state",
                                                    G_CALLBACK(+[](BRMusicCoverDeskView* self) {
                                                        // Shown again after being minimized: the
                                                        // angles moved on meanwhile.
                                                        self->readToplevelState();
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
    runBeforeFrame();
    if (watchedSurface_) g_signal_handler_disconnect(watchedSurface_, surfaceStateHandler_);
    watchedSurface_ = nullptr;
    minimized_ = false;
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
    const double angle =
        turntable_.armAngleAt(std::floor(now / kArmFrameSeconds) * kArmFrameSeconds);
    return std::round(angle / kArmAngleQuantum) * kArmAngleQuantum;
}

void BRMusicCoverDeskView::drawAt(GtkSnapshot* snapshot, double now) {
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(gobj()));
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    drawAt(snapshot, now, renderer && GSK_IS_CAIRO_RENDERER(renderer));
}

void BRMusicCoverDeskView::drawAt(GtkSnapshot* snapshot, double now, bool cairo) {
    ++framesDrawn_;
    drawnLabel_ = labelAngleIndex(turntable_.recordAngleAt(now));
    drawnArm_ = armAngleAt(now);
    makeStillNodes(cairo);

    // The record, then its label turned about the record's centre. With cairo the label is the
    // picture of its angle, in the part the sleeve leaves to be seen, so a frame redraws that
    // and no more.
    for (const NodeRef& piece : recordNodes_) {
        if (piece) gtk_snapshot_append_node(snapshot, piece.get());
    }
    const double labelTurn = drawnLabel_ * BRMusicTurntable::kFrameAngle;
    if (cairo) {
        if (GskRenderNode* label = labelNode(drawnLabel_)) {
            gtk_snapshot_append_node(snapshot, label);
        }
    } else if (label_.texture) {
        gtk_snapshot_save(snapshot);
        graphene_point_t centre = GRAPHENE_POINT_INIT(kLabel.origin.x + kLabel.size.width / 2,
                                                      kLabel.origin.y + kLabel.size.height / 2);
        gtk_snapshot_translate(snapshot, &centre);
        gtk_snapshot_rotate(snapshot, static_cast<float>(labelTurn * 180 / M_PI));
        const graphene_rect_t rect = GRAPHENE_RECT_INIT(
            -kLabel.size.width / 2, -kLabel.size.height / 2, kLabel.size.width, kLabel.size.height);
        gtk_snapshot_append_texture(snapshot, label_.texture->gobj(), &rect);
        gtk_snapshot_restore(snapshot);
    }

    // The sleeve with its dot, the tone arm about its anchor (the same node while its angle
    // holds), then the arm's pivot.
    for (const NodeRef& piece : sleeveNodes_) {
        if (piece) gtk_snapshot_append_node(snapshot, piece.get());
    }
    if (GskRenderNode* arm = armNode(drawnArm_, cairo)) gtk_snapshot_append_node(snapshot, arm);
    if (axisNode_) gtk_snapshot_append_node(snapshot, axisNode_.get());
}

GskRenderNode* BRMusicCoverDeskView::armNode(double angle, bool cairo) {
    if (!arm_.surface) return nullptr;
    const graphene_rect_t arm = GRAPHENE_RECT_INIT(0, -kArmAnchorY, kArmWidth, kArmHeight);
    if (!cairo) {
        if (!armNode_ || armNodeAngle_ != angle) {
            GtkSnapshot* snapshot = gtk_snapshot_new();
            graphene_point_t anchor = GRAPHENE_POINT_INIT(kArmX, kArmY);
            gtk_snapshot_translate(snapshot, &anchor);
            gtk_snapshot_rotate(snapshot, static_cast<float>(-angle * 180 / M_PI));
            appendPicture(snapshot, arm_, arm, false);
            armNode_.reset(gtk_snapshot_free_to_node(snapshot));
            armNodeAngle_ = angle;
        }
        return armNode_.get();
    }
    // With cairo, one picture per angle, turned once: its node only copies it.
    const long steps = std::clamp(std::lround(angle / kArmAngleQuantum), -16L, 16L);
    if (armNodes_.size() != kArmAngles) armNodes_.resize(kArmAngles);
    NodeRef& node = armNodes_[static_cast<size_t>(steps + 16)];
    if (node) return node.get();
    cairo_matrix_t turn;
    cairo_matrix_init_translate(&turn, kArmX, kArmY);
    cairo_matrix_rotate(&turn, -steps * kArmAngleQuantum);
    // The turned arm's bounds, in whole pixels so the picture lies on the pixel grid.
    double x1 = arm.origin.x, y1 = arm.origin.y, x2 = x1 + arm.size.width,
           y2 = y1 + arm.size.height;
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    for (auto [x, y] : {std::pair{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}}) {
        cairo_matrix_transform_point(&turn, &x, &y);
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(
        static_cast<float>(std::floor(left)), static_cast<float>(std::floor(top)),
        static_cast<float>(std::ceil(right) - std::floor(left)),
        static_cast<float>(std::ceil(bottom) - std::floor(top)));
    node.reset(bakedNode(bounds, [&](cairo_t* cr) {
        cairo_transform(cr, &turn);
        cairo_set_source_surface(cr, arm_.surface->cobj(), arm.origin.x, arm.origin.y);
        cairo_paint(cr);
    }));
    return node.get();
}
