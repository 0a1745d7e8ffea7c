/*
 * Works out a button's geometry and look from plain state and relays pointer events. A crossing
 * records the hover state, then notifies the widget through whichever callbacks are set; a release
 * goes to the delayed action. The look getters test isEnable before hover, so a disabled button
 * does not show its hover look.
 */
#include "shell/ZMHorverTitleAndImgBtnModel.h"

#include <algorithm>

ZMHorverTitleAndImgBtnModel::Layout ZMHorverTitleAndImgBtnModel::layout(Size bounds, Size image,
                                                                        Size title, uint64_t type,
                                                                        uint64_t alignment,
                                                                        double distance,
                                                                        double edge) {
    Layout out;
    if (type != 0 && type != 1) return out;
    const double W = bounds.width, H = bounds.height, d = distance, e = edge;
    // The image is shrunk to fit but not enlarged: 40 x 40 in a height of 20 becomes 20 x 20. A
    // zero image height gives zero width instead of a division by zero.
    const double imgH = std::min(H, image.height);
    const double imgW = image.height > 0 ? image.width * imgH / image.height : 0;
    const double tW = std::min(title.width, W - d - imgW);
    // With W 100, image 20, title 35 and distance 5, x0 is 20: type 0 puts the title at 45, type 1
    // puts the image at 60.
    const double x0 = (W - (imgW + tW + d)) / 2;
    double imageX = 0, titleX = 0;
    if (type == 0) {
        if (alignment == 0) {
            imageX = e;
            titleX = e + imgW + d;
        } else if (alignment == 1) {
            imageX = W - tW - d - imgW - e;
            titleX = W - tW - e;
        } else {
            imageX = x0;
            titleX = x0 + imgW + d;
        }
    } else {
        if (alignment == 0) {
            imageX = e + tW + d;
            titleX = e;
        } else if (alignment == 1) {
            // The same sizes with edge 4 put the image at 76 and the title at 36.
            imageX = W - imgW - e;
            titleX = W - imgW - d - tW - e;
        } else {
            imageX = x0 + tW + d;
            titleX = x0;
        }
    }
    out.drawn = true;
    out.image = ZMRect{imageX, (H - imgH) / 2, imgW, imgH};
    out.title = ZMRect{titleX, (H - title.height) / 2, tW, title.height};
    return out;
}

void ZMHorverTitleAndImgBtnModel::crossed(bool entered) {
    // Recorded even while disabled, so a button enabled under the pointer has its hover look at
    // the next draw.
    mouseIsIn_ = entered;
    if (!isEnable) return;
    if (setCursor) setCursor(entered ? ZMCursor::PointingHand : ZMCursor::Arrow);
    if ((hoverTitleColor || hasHorverImage) && needsDisplay) needsDisplay();
    if (hoverBackColor && redrawBackground) redrawBackground();
    if (mouseHorverBlock) mouseHorverBlock(entered);
}

void ZMHorverTitleAndImgBtnModel::mouseEntered() {
    crossed(true);
}

void ZMHorverTitleAndImgBtnModel::mouseExited() {
    crossed(false);
}

void ZMHorverTitleAndImgBtnModel::mouseUp() {
    if (!isEnable) return;
    action_.sendLater();
}

void ZMHorverTitleAndImgBtnModel::fillDefaults() {
    if (title.empty()) title = kDefaultTitle;
    if (!titleColor) titleColor = ZMColor::black();
}

ZMColor ZMHorverTitleAndImgBtnModel::currentTitleColor() const {
    ZMOptionalColor color;
    if (!isEnable) {
        color = disableTitleColor;
    } else if (mouseIsIn_) {
        color = hoverTitleColor;
    }
    // A state without its own colour falls back to the normal title colour, then to black.
    if (!color) color = titleColor;
    return color.value_or(ZMColor::black());
}

ZMHorverTitleAndImgBtnModel::Image ZMHorverTitleAndImgBtnModel::currentImage() const {
    if (!isEnable) return hasDisableImage ? Image::Disable : Image::Normal;
    if (mouseIsIn_ && hasHorverImage) return Image::Hover;
    return Image::Normal;
}

ZMColor ZMHorverTitleAndImgBtnModel::backgroundFill() const {
    ZMOptionalColor fill;
    if (!isEnable) {
        fill = disableBackColor;
    } else if (mouseIsIn_) {
        fill = hoverBackColor;
    } else {
        fill = normalBackColor;
    }
    // Unlike the title, a state without its own colour gives clear, not normalBackColor.
    return fill.value_or(ZMColor::clear());
}
