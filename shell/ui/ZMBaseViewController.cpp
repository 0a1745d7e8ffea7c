/*
 * Lays a toast over the view's content and measures its text. showToastWithMessage passes the
 * request to toast_, which holds this view as its ToastPresenter and works it through showToast,
 * setToastOpacity and removeToast. The box in toastView_ exists from showToast to removeToast, and
 * its label lives inside it.
 */
#include "shell/ui/ZMBaseViewController.h"

#include "shell/ui/ShellStyle.h"

#include <pangomm/layout.h>

ZMBaseViewController::ZMBaseViewController() {
    ShellStyle::install();
    set_expand(true);
}

ZMBaseViewController::~ZMBaseViewController() {
    // When the window went first, the overlay underneath is gone already and let go of its
    // children: there is nothing to remove the toast from.
    if (toastView_ && gobj() && toastView_->get_parent()) remove_overlay(*toastView_);
}

void ZMBaseViewController::showToastWithMessage(const std::string& message,
                                                double offsetFromBottom) {
    toast_.showToastWithMessage(message, offsetFromBottom);
}

std::pair<double, double> ZMBaseViewController::measureToastText(const std::string& message) {
    auto layout = create_pango_layout(message);
    Pango::FontDescription font = layout->get_context()->get_font_description();
    // Absolute sizes are in Pango units: 12 * 1024 = 12288 gives 12 pixels whatever the screen's
    // font resolution.
    font.set_absolute_size(kToastFontSize * PANGO_SCALE);
    layout->set_font_description(font);
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    return {static_cast<double>(width), static_cast<double>(height)};
}

void ZMBaseViewController::showToast(const std::string& message, double offsetFromBottom) {
    lastToastMessage_ = message;
    lastToastOffset_ = offsetFromBottom;
    const auto [textWidth, textHeight] = measureToastText(message);
    const ToastBox box = ToastBox::forText(textWidth, textHeight);

    toastView_ = std::make_unique<Gtk::Box>();
    toastView_->add_css_class("orvalle-toast");
    toastView_->set_halign(Gtk::Align::CENTER);
    toastView_->set_valign(Gtk::Align::END);
    // Centred and kept at the same distance from the bottom whatever the view's size.
    toastView_->set_margin_bottom(static_cast<int>(offsetFromBottom));
    // Rounded up so that a fractional size does not cut the text: a width of 83.2 asks for 84.
    toastView_->set_size_request(static_cast<int>(std::ceil(box.containerWidth())),
                                 static_cast<int>(std::ceil(box.containerHeight())));
    // Pointer events pass through the toast to the content beneath.
    toastView_->set_can_target(false);

    auto* label = Gtk::make_managed<Gtk::Label>(message);
    label->add_css_class("orvalle-toast-label");
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_justify(Gtk::Justification::CENTER);
    label->set_max_width_chars(1);  // the size request below sets the wrapping width
    label->set_size_request(static_cast<int>(std::ceil(box.width)),
                            static_cast<int>(std::ceil(box.height)));
    label->set_margin_top(5);
    // Half the padding on each side keeps the label centred in the box.
    label->set_margin_start(static_cast<int>(ToastBox::kHorizontalPadding / 2));
    label->set_margin_end(static_cast<int>(ToastBox::kHorizontalPadding / 2));
    label->set_valign(Gtk::Align::START);
    toastView_->append(*label);
    // The box owns the managed label; this pointer is borrowed and has to be cleared when the box
    // goes.
    toastLabel_ = label;
    add_overlay(*toastView_);
}

void ZMBaseViewController::setToastOpacity(double opacity) {
    if (toastView_) toastView_->set_opacity(opacity);
}

void ZMBaseViewController::removeToast() {
    if (!toastView_) return;
    // The overlay must let go of the box before the unique_ptr destroys it.
    remove_overlay(*toastView_);
    toastView_.reset();
    toastLabel_ = nullptr;
}
