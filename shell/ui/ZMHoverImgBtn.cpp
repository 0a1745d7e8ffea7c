/*
 * Connects a GTK widget to a model that decides how an image button looks. Pointer and key events
 * go into model_, which calls back to ask for a redraw or another cursor. redraw() lets the model
 * settle its look first, and snapshot_vfunc() later paints from that stored look without deciding
 * anything itself. The widget holds the images, while the model is told only whether each one is
 * present.
 */
#include "shell/ui/ZMHoverImgBtn.h"

#include "shell/ui/ZMControlSupport.h"

#include <gtkmm/snapshot.h>

ZMHoverImgBtn::ZMHoverImgBtn() : Glib::ObjectBase("ZMHoverImgBtn") {
    add_css_class("zm-hover-img-btn");
    model_.needsDisplay = [this] { redraw(); };
    model_.setCursor = [this](ZMCursor cursor) { zm_controls::applyCursor(*this, cursor); };

    zm_controls::installPointerHandlers(
        *this, {[this] { pointerEntered(); }, [this] { pointerMoved(); }, [this] { pointerLeft(); },
                [this] { pressed(); }});
    zm_controls::installKeyPress(*this, [this] { pressed(); });
    // Runs after the callbacks are set, so the model has a look and the cursor is applied before
    // the first snapshot.
    redraw();
}

ZMHoverImgBtn::~ZMHoverImgBtn() = default;

void ZMHoverImgBtn::setAction(std::function<void(ZMHoverImgBtn&)> action) {
    model_.targetAction().setAction(zm_controls::senderAction(*this, std::move(action)));
}

void ZMHoverImgBtn::setNormalImage(const Glib::RefPtr<Gdk::Paintable>& image) {
    // The comparison is by pointer, so setting the image already held does nothing.
    if (image == normalImage_) return;
    normalImage_ = image;
    model_.setHasNormalImage(static_cast<bool>(image));
    // measure_vfunc() takes the natural size from this image, so a new one needs a new layout and
    // not just a repaint.
    queue_resize();
}

void ZMHoverImgBtn::setHoverImage(const Glib::RefPtr<Gdk::Paintable>& image) {
    if (image == hoverImage_) return;
    hoverImage_ = image;
    model_.setHasHoverImage(static_cast<bool>(image));
}

void ZMHoverImgBtn::setDisableImage(const Glib::RefPtr<Gdk::Paintable>& image) {
    disableImage_ = image;
    model_.setHasDisableImage(static_cast<bool>(image));
}

void ZMHoverImgBtn::setImages(const Glib::RefPtr<Gdk::Paintable>& image) {
    // Goes first so that a draw caused by the next two setters already finds the disabled image in
    // place.
    setDisableImage(image);
    setNormalImage(image);
    setHoverImage(image);
}

const Glib::RefPtr<Gdk::Paintable>& ZMHoverImgBtn::imageFor(ZMHoverImgBtnModel::Image image) const {
    // The method returns a reference, so the empty result has to outlive the call.
    static const Glib::RefPtr<Gdk::Paintable> none;
    switch (image) {
        case ZMHoverImgBtnModel::Image::Normal:
            return normalImage_;
        case ZMHoverImgBtnModel::Image::Hover:
            return hoverImage_;
        case ZMHoverImgBtnModel::Image::Disable:
            return disableImage_;
        case ZMHoverImgBtnModel::Image::None:
            break;
    }
    return none;
}

Glib::RefPtr<Gdk::Paintable> ZMHoverImgBtn::drawImage() const {
    return imageFor(model_.lastLook().image);
}

void ZMHoverImgBtn::redraw() {
    model_.draw();
    queue_draw();
}

void ZMHoverImgBtn::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                  int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    // A minimum of 0 lets a layout make the button smaller than its image.
    minimum = 0;
    natural = 0;
    if (!normalImage_) return;
    natural = orientation == Gtk::Orientation::HORIZONTAL ? normalImage_->get_intrinsic_width()
                                                          : normalImage_->get_intrinsic_height();
}

void ZMHoverImgBtn::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double width = get_width(), height = get_height();
    const ZMRect bounds{0, 0, width, height};
    const auto& look = model_.lastLook();
    zm_controls::appendRoundedFill(s, bounds, ZMHoverImgBtnModel::kCornerRadius,
                                   ZMColor::white(look.backgroundAlpha));
    if (const auto& image = imageFor(look.image)) {
        const double w = image->get_intrinsic_width(), h = image->get_intrinsic_height();
        // The image is never scaled. In a button 20 wide, an image 24 wide starts at (20 - 24) / 2
        // = -2 and overhangs both sides equally.
        zm_controls::appendPaintable(s, image, (width - w) / 2, (height - h) / 2, w, h);
    }
    if (has_visible_focus()) {
        zm_controls::appendFocusRing(s, bounds, ZMHoverImgBtnModel::kCornerRadius);
    }
}
