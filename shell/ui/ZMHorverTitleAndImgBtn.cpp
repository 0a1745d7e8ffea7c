/*
 * Draws the button and routes its events into model_, which holds the looks and the action.
 * Pointer enter, leave and release go to the model, and it calls back through needsDisplay,
 * redrawBackground and setCursor. A draw fills in defaults, paints the background, measures the
 * title, has the model place image and title, then paints both. The images live here; the model
 * gets flags for the hover and disabled ones.
 */
#include "shell/ui/ZMHorverTitleAndImgBtn.h"

#include "shell/ui/ZMControlSupport.h"

#include <gdkmm/memorytexture.h>
#include <glibmm/bytes.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>
#include <vector>

Glib::RefPtr<Gdk::Texture> zm_imageWithColor(const ZMColor& color, int width, int height) {
    // Sizes below 1 are raised to 1, so there is at least one pixel to make a texture from.
    width = std::max(width, 1);
    height = std::max(height, 1);
    auto channel = [](double v) {
        // Channels are clamped and rounded: 0.5 * 255 = 127.5 is stored as 128, and 1.2 as 255.
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    const uint8_t pixel[4] = {channel(color.red), channel(color.green), channel(color.blue),
                              channel(color.alpha)};
    // The cast comes first so that the whole product is computed in size_t rather than int.
    std::vector<uint8_t> data(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < data.size(); i += 4) std::copy(pixel, pixel + 4, data.begin() + i);
    // Bytes takes a copy, so the vector may go when the function returns.
    auto bytes = Glib::Bytes::create(data.data(), data.size());
    return Gdk::MemoryTexture::create(width, height, Gdk::MemoryTexture::Format::R8G8B8A8, bytes,
                                      static_cast<gsize>(width) * 4);
}

ZMHorverTitleAndImgBtn::ZMHorverTitleAndImgBtn() : Glib::ObjectBase("ZMHorverTitleAndImgBtn") {
    add_css_class("zm-hover-title-img-btn");
    model_.needsDisplay = [this] { queue_draw(); };
    model_.redrawBackground = [this] { queue_draw(); };
    model_.setCursor = [this](ZMCursor cursor) { zm_controls::applyCursor(*this, cursor); };

    zm_controls::installPointerHandlers(
        *this, {[this] { pointerEntered(); }, nullptr, [this] { pointerLeft(); }, nullptr});

    // The press stops here; the release acts wherever the pointer is (a drag gesture follows the
    // pointer out of the button, where a click gesture would give up).
    auto press = Gtk::GestureDrag::create();
    press->set_button(GDK_BUTTON_PRIMARY);
    // A plain pointer, because a RefPtr held by the gesture's own handler would keep the gesture
    // alive.
    press->signal_drag_begin().connect([press = press.get()](double, double) {
        press->set_state(Gtk::EventSequenceState::CLAIMED);
    });
    press->signal_drag_end().connect([this](double, double) { released(); });
    add_controller(press);
}

ZMHorverTitleAndImgBtn::~ZMHorverTitleAndImgBtn() = default;

void ZMHorverTitleAndImgBtn::setAction(std::function<void(ZMHorverTitleAndImgBtn&)> action) {
    model_.targetAction().setAction(zm_controls::senderAction(*this, std::move(action)));
}

void ZMHorverTitleAndImgBtn::setMouseHorverBlock(
    std::function<void(ZMHorverTitleAndImgBtn&, bool)> block) {
    // An empty block is stored as empty, not wrapped: the wrapper would look set to the model and
    // throw when called.
    if (!block) {
        model_.mouseHorverBlock = nullptr;
        return;
    }
    model_.mouseHorverBlock = [this, block = std::move(block)](bool entered) {
        block(*this, entered);
    };
}

void ZMHorverTitleAndImgBtn::setHorverImage(const Glib::RefPtr<Gdk::Paintable>& image) {
    horverImage_ = image;
    // Image and flag have to change together: snapshot_vfunc picks the image by the model's choice
    // and reads its size straight away.
    model_.hasHorverImage = static_cast<bool>(image);
}

void ZMHorverTitleAndImgBtn::setDisableImage(const Glib::RefPtr<Gdk::Paintable>& image) {
    disableImage_ = image;
    model_.hasDisableImage = static_cast<bool>(image);
}

void ZMHorverTitleAndImgBtn::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double width = get_width(), height = get_height();
    model_.fillDefaults();
    if (!normalImage_) {
        const int side = static_cast<int>(ZMHorverTitleAndImgBtnModel::kPlaceholderSide);
        // The placeholder is kept in normalImage_, so later draws reuse it and normalImage()
        // returns it too.
        normalImage_ = zm_imageWithColor(ZMColor{1, 0, 0, 1}, side, side);
    }
    zm_controls::appendRoundedFill(s, ZMRect{0, 0, width, height}, model_.cornerRadius,
                                   model_.backgroundFill());

    Glib::RefPtr<Gdk::Paintable> image = normalImage_;
    switch (model_.currentImage()) {
        case ZMHorverTitleAndImgBtnModel::Image::Hover:
            image = horverImage_;
            break;
        case ZMHorverTitleAndImgBtnModel::Image::Disable:
            image = disableImage_;
            break;
        case ZMHorverTitleAndImgBtnModel::Image::Normal:
            break;
    }
    auto layout = zm_controls::textLayout(*this, model_.title, model_.fontSize(), model_.boldTitle);
    // The title is first measured wrapped to the full button width; a button 120 wide gives 120 *
    // 1024 = 122880 Pango units.
    layout->set_width(static_cast<int>(width * PANGO_SCALE));
    layout->set_wrap(Pango::WrapMode::WORD_CHAR);
    auto [tw, th] = zm_controls::layoutSize(layout);
    layout->set_width(-1);
    ZMHorverTitleAndImgBtnModel::Size imageSize{static_cast<double>(image->get_intrinsic_width()),
                                                static_cast<double>(image->get_intrinsic_height())};
    lastLayout_ = ZMHorverTitleAndImgBtnModel::layout(
        {width, height}, imageSize, {tw, th}, model_.type, model_.alignment,
        model_.destanceOfImgAndTitle, model_.edgeWidth);
    // The background is already painted at this point; image and title are left out.
    if (!lastLayout_.drawn) return;
    const ZMRect& ir = lastLayout_.image;
    zm_controls::appendPaintable(s, image, ir.x, ir.y, ir.width, ir.height);
    const ZMRect& tr = lastLayout_.title;
    if (tr.width <= 0) return;
    // The title's final width is known now, and text that does not fit it ends in an ellipsis.
    layout->set_width(static_cast<int>(tr.width * PANGO_SCALE));
    layout->set_alignment(Pango::Alignment::CENTER);
    layout->set_ellipsize(Pango::EllipsizeMode::END);
    zm_controls::appendLayout(s, layout, tr.x, tr.y, model_.currentTitleColor());
}
