/*
 * Shows one playlist row from the state of the model it owns. The constructor lays out the
 * widgets, sends button presses and pointer moves to the model, and has the model call refresh()
 * when it changes. After construction, refresh() is the single path from the model's state to the
 * widgets. The list reuses a row for different tracks, so refresh() sets states both on and off,
 * and it remembers the last control image and thumbnail to avoid loading them again for nothing.
 */
#include "media/ui/ZMMusicListCollectionViewItem.h"

#include "media/ui/PlayerAccessibility.h"
#include "media/ui/PlayerImages.h"
#include "services/ZMFunctionTools.h"
#include "shell/ui/ZMControlSupport.h"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/overlay.h>
#include <gtkmm/snapshot.h>

#include <algorithm>

// The row's thumbnail: 32 × 32, the picture filling it (cut to fit), clipped round when asked.
class ZMMusicListCollectionViewItem::Thumbnail : public Gtk::Widget {
  public:
    static constexpr int kSide = 32;
    // Naming the type here registers a GTK type of its own for this class.
    Thumbnail() : Glib::ObjectBase("ZMMusicListThumbnail") {
        set_valign(Gtk::Align::CENTER);
        set_halign(Gtk::Align::START);
        set_can_target(false);
    }
    // Keeps a reference to the picture. The size is fixed whatever the picture is, so a redraw is
    // enough and no new layout is needed.
    void show(const Glib::RefPtr<Gdk::Paintable>& image, bool round) {
        image_ = image;
        round_ = round;
        queue_draw();
    }
    const Glib::RefPtr<Gdk::Paintable>& image() const { return image_; }
    bool round() const { return round_; }

  protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        minimum = natural = kSide;
        // -1 tells GTK that the widget has no baseline.
        minimumBaseline = naturalBaseline = -1;
    }
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
        if (!image_) return;
        GtkSnapshot* s = snapshot->gobj();
        const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, kSide, kSide);
        GskRoundedRect clip;
        // A radius of 16 on a side of 32 makes a circle; a radius of 0 leaves a square clip, which
        // still cuts the overflow.
        gsk_rounded_rect_init_from_rect(&clip, &bounds, round_ ? kSide / 2.0f : 0.0f);
        gtk_snapshot_push_rounded_clip(s, &clip);
        // Cover: the shorter side fills the square, the longer one is cut.
        const double w = std::max(1, image_->get_intrinsic_width());
        // A paintable without a size of its own reports 0, and the floor of 1 keeps the divisions
        // below valid.
        const double h = std::max(1, image_->get_intrinsic_height());
        // A picture of 64 × 128 gives scales 0.5 and 0.25; the larger one draws it at 32 × 64 from
        // y = -16, so 16 pixels are cut at the top and at the bottom.
        const double scale = std::max(kSide / w, kSide / h);
        zm_controls::appendPaintable(s, image_, (kSide - w * scale) / 2, (kSide - h * scale) / 2,
                                     w * scale, h * scale);
        // Matches the clip pushed above; the early return for a missing picture comes before the
        // push, so the two stay paired.
        gtk_snapshot_pop(s);
    }

  private:
    Glib::RefPtr<Gdk::Paintable> image_;
    bool round_ = false;
};

namespace {

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

ZMHoverImgBtn* rowButton(const char* tip) {
    auto* button = Gtk::make_managed<ZMHoverImgBtn>();
    button->setHoverShowBackDesk(true);
    button->set_size_request(28, 28);
    button->set_valign(Gtk::Align::CENTER);
    button->set_focusable(true);
    player_accessibility::setToolTip(*button, localized(tip));
    return button;
}

}  // namespace

ZMMusicListCollectionViewItem::ZMMusicListCollectionViewItem()
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0) {
    add_css_class("music-list-row");
    set_size_request(-1, kHeight);
    set_margin_start(12);
    set_margin_end(8);

    musicIconImgView_ = Gtk::make_managed<Thumbnail>();
    append(*musicIconImgView_);

    // The name at its inset, the playing mark in the inset before it.
    auto* nameArea = Gtk::make_managed<Gtk::Overlay>();
    nameArea->set_hexpand(true);
    musicNameLab_ = Gtk::make_managed<Gtk::Label>();
    musicNameLab_->add_css_class("music-row-name");
    musicNameLab_->set_xalign(0);
    musicNameLab_->set_ellipsize(Pango::EllipsizeMode::END);
    musicNameLab_->set_valign(Gtk::Align::CENTER);
    nameArea->set_child(*musicNameLab_);
    playingFlagView_ = Gtk::make_managed<Gtk::Image>();
    playingFlagView_->set(player_images::named("music_playing_state"));
    playingFlagView_->set_pixel_size(12);
    playingFlagView_->set_halign(Gtk::Align::START);
    playingFlagView_->set_valign(Gtk::Align::CENTER);
    playingFlagView_->set_margin_start(8);
    playingFlagView_->set_visible(false);
    nameArea->add_overlay(*playingFlagView_);
    append(*nameArea);

    controlBtn_ = rowButton("play");
    controlBtn_->setImages(player_images::named("music_list_start"));
    // Must name the image just set, since refresh() loads an image only when the model's differs
    // from this one.
    shownControlImage_ = "music_list_start";
    controlBtn_->setTarget(liveness_.token());
    controlBtn_->setAction([this](ZMHoverImgBtn&) { model_.controlMusicAction(); });
    // Transparent instead of hidden, so that the button can still take the keyboard focus.
    controlBtn_->set_opacity(0);
    append(*controlBtn_);
    deleteBtn_ = rowButton("music_list_delete");
    deleteBtn_->setImages(player_images::named("music_list_delete"));
    deleteBtn_->setTarget(liveness_.token());
    deleteBtn_->setAction([this](ZMHoverImgBtn&) { model_.deleteAction(); });
    append(*deleteBtn_);

    auto motion = Gtk::EventControllerMotion::create();
    // The controller sits on the row and counts its children as inside, so moving from the name to
    // a button is not a leave.
    motion->signal_enter().connect([this](double, double) { model_.pointerEntered(); });
    motion->signal_leave().connect([this] { model_.pointerLeft(); });
    add_controller(motion);

    model_.changed = [this] { refresh(); };
    refresh();
}

Glib::RefPtr<Gdk::Paintable> ZMMusicListCollectionViewItem::thumbnailImage() const {
    return musicIconImgView_->image();
}

bool ZMMusicListCollectionViewItem::thumbnailRound() const {
    return musicIconImgView_->round();
}

ZMMusicListCollectionViewItem::~ZMMusicListCollectionViewItem() {
    // The callback captures this, and the model is a member that outlives this body, so it must
    // not call back into a half-destroyed row.
    model_.changed = nullptr;
}

void ZMMusicListCollectionViewItem::refresh() {
    musicNameLab_->set_text(model_.nameText());
    musicNameLab_->set_margin_start(model_.nameInset());
    if (model_.nameHighlighted()) {
        musicNameLab_->add_css_class("selected-track");
    } else {
        // Needed because a reused row may still carry the class from the track it showed before.
        musicNameLab_->remove_css_class("selected-track");
    }
    playingFlagView_->set_visible(model_.playingMarkVisible());
    if (model_.controlImage() != shownControlImage_) {
        shownControlImage_ = model_.controlImage();
        controlBtn_->setImages(player_images::named(shownControlImage_));
        // The tip names what a press will do, so the stop image goes with "pause".
        const char* tip = shownControlImage_ == "music_list_stop" ? "pause" : "play";
        player_accessibility::setToolTip(*controlBtn_, localized(tip));
    }
    // The play button shows while the pointer is over the row (or it has the keyboard focus);
    // it keeps its place so the name does not move.
    controlBtn_->set_opacity(model_.controlBtnVisible() || controlBtn_->has_focus() ? 1 : 0);

    // On the first run both pointers may be null and so compare equal; the flag makes the default
    // picture appear even then. Pointers are compared, not bytes, so the same shared data is
    // decoded once and a new buffer is decoded again.
    if (!thumbnailSet_ || model_.thumbnail() != shownThumbnail_) {
        thumbnailSet_ = true;
        shownThumbnail_ = model_.thumbnail();
        Glib::RefPtr<Gdk::Texture> texture;
        if (shownThumbnail_) texture = player_images::fromData(*shownThumbnail_);
        // Only a picture made from the track's data can be clipped round; the default icon, used
        // when there is no data or it gives no texture, stays square.
        const bool clipped = texture && model_.thumbnailClipped();
        musicIconImgView_->show(texture ? texture : player_images::named("music_list_defalut_icon"),
                                clipped);
    }
}
