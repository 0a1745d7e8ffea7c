#include "media/ui/BRMusicCoverDeskView.h"

#include "media/ui/PlayerImages.h"
#include "platform/Dispatch.h"

#include <gtkmm/snapshot.h>

#include <cmath>

namespace {

// The layers in the area's coordinates (origin top left).
constexpr graphene_rect_t kRecord = GRAPHENE_RECT_INIT(136, 6, 248, 248);
constexpr graphene_rect_t kSmallCover = GRAPHENE_RECT_INIT(64, 64, 120, 120);  // on the record
constexpr graphene_rect_t kBigCover = GRAPHENE_RECT_INIT(0, 0, 260, 260);
constexpr graphene_rect_t kDot = GRAPHENE_RECT_INIT(250, 120, 20, 20);
constexpr graphene_rect_t kAxis = GRAPHENE_RECT_INIT(194, 17, 36, 36);
// The arm turns about its anchor (0, 0.94 of its height from the bottom) at this position.
constexpr double kArmWidth = 125;
constexpr double kArmHeight = 41;
constexpr double kArmX = 207;
constexpr double kArmY = 32;
constexpr double kArmAnchorY = kArmHeight * (1 - 0.94);
// The record is redrawn when it has turned this far (radians): about 30 frames a second while it
// turns at π/8 per 0.5 s, which keeps its grooves and art smooth at a fraction of the cost.
constexpr double kRedrawAngle = M_PI / 120;

GskRoundedRect rounded(const graphene_rect_t& rect, float radius) {
    GskRoundedRect out;
    gsk_rounded_rect_init_from_rect(&out, &rect, radius);
    return out;
}

void drawTexture(GtkSnapshot* snapshot, const Glib::RefPtr<Gdk::Texture>& texture,
                 const graphene_rect_t& rect) {
    if (texture) gtk_snapshot_append_texture(snapshot, texture->gobj(), &rect);
}

}  // namespace

BRMusicCoverDeskView::BRMusicCoverDeskView(BRMusicTurntable& turntable)
    : Glib::ObjectBase("BRMusicCoverDeskView"), turntable_(turntable) {
    add_css_class("music-cover-desk");
    set_overflow(Gtk::Overflow::VISIBLE);
    record_ = player_images::named("music_roration_backImage");
    arm_ = player_images::named("music_switch_swingArm");
    axis_ = player_images::named("music_switch_axis");
    coverChanged();
    turntable_.animationStarted = [this] { ensureTicking(); };
    turntable_.coverChanged = [this] { coverChanged(); };
    ensureTicking();
}

BRMusicCoverDeskView::~BRMusicCoverDeskView() {
    detach();
}

void BRMusicCoverDeskView::detach() {
    if (detached_) return;
    detached_ = true;
    turntable_.animationStarted = nullptr;
    turntable_.coverChanged = nullptr;
    // After GTK finalized the widget (a managed widget's C++ destructor comes later) there is
    // no callback left to remove.
    if (tickId_ && gobj()) remove_tick_callback(tickId_);
    tickId_ = 0;
}

void BRMusicCoverDeskView::coverChanged() {
    Glib::RefPtr<Gdk::Texture> art;
    if (const auto& data = turntable_.coverImage()) art = player_images::fromData(*data);
    smallCover_ = art ? art : player_images::named("music_default_small_cover");
    bigCover_ = art ? art : player_images::named("music_default_big_cover");
    queue_draw();
}

void BRMusicCoverDeskView::ensureTicking() {
    if (tickId_ || detached_) return;
    tickId_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) { return tick(); });
}

bool BRMusicCoverDeskView::tick() {
    const double now = dispatch::clock().now();
    const double record = turntable_.recordAngleAt(now);
    const double arm = turntable_.armAngleAt(now);
    const bool animating = turntable_.animating();
    if (std::fabs(record - drawnRecord_) >= kRedrawAngle || std::fabs(arm - drawnArm_) >= 0.002 ||
        !animating) {
        queue_draw();
    }
    if (animating) return true;
    tickId_ = 0;
    return false;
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

void BRMusicCoverDeskView::drawAt(GtkSnapshot* snapshot, double now) {
    ++framesDrawn_;
    drawnRecord_ = turntable_.recordAngleAt(now);
    drawnArm_ = turntable_.armAngleAt(now);

    // The record, turned about its centre, with the small cover clipped round on it. A negative
    // angle turns clockwise on screen.
    gtk_snapshot_save(snapshot);
    graphene_point_t centre = GRAPHENE_POINT_INIT(kRecord.origin.x + kRecord.size.width / 2,
                                                  kRecord.origin.y + kRecord.size.height / 2);
    gtk_snapshot_translate(snapshot, &centre);
    gtk_snapshot_rotate(snapshot, static_cast<float>(-drawnRecord_ * 180 / M_PI));
    graphene_point_t corner =
        GRAPHENE_POINT_INIT(-kRecord.size.width / 2, -kRecord.size.height / 2);
    gtk_snapshot_translate(snapshot, &corner);
    drawTexture(snapshot, record_, GRAPHENE_RECT_INIT(0, 0, 248, 248));
    GskRoundedRect round = rounded(kSmallCover, 60);
    gtk_snapshot_push_rounded_clip(snapshot, &round);
    drawTexture(snapshot, smallCover_, kSmallCover);
    gtk_snapshot_pop(snapshot);
    gtk_snapshot_restore(snapshot);

    // The sleeve: the big cover with rounded corners, and the dot cut into its edge.
    GskRoundedRect sleeve = rounded(kBigCover, 20);
    gtk_snapshot_push_rounded_clip(snapshot, &sleeve);
    drawTexture(snapshot, bigCover_, kBigCover);
    gtk_snapshot_pop(snapshot);
    GskRoundedRect dot = rounded(kDot, 10);
    gtk_snapshot_push_rounded_clip(snapshot, &dot);
    const GdkRGBA background = {29 / 255.0f, 29 / 255.0f, 31 / 255.0f, 1.0f};
    gtk_snapshot_append_color(snapshot, &background, &kDot);
    gtk_snapshot_pop(snapshot);

    // The tone arm about its anchor, then its pivot over it.
    gtk_snapshot_save(snapshot);
    graphene_point_t anchor = GRAPHENE_POINT_INIT(kArmX, kArmY);
    gtk_snapshot_translate(snapshot, &anchor);
    gtk_snapshot_rotate(snapshot, static_cast<float>(-drawnArm_ * 180 / M_PI));
    drawTexture(snapshot, arm_,
                GRAPHENE_RECT_INIT(0, static_cast<float>(-kArmAnchorY), kArmWidth, kArmHeight));
    gtk_snapshot_restore(snapshot);
    drawTexture(snapshot, axis_, kAxis);
}
