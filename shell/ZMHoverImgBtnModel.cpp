/*
 * Keeps the image, enabled and hover flags and turns them into a Look when draw() is called.
 * Pointer events and setters store state and ask for a redraw through needsDisplay; none of them
 * picks an image. draw() writes its choice into look_, which persists between draws, so a part it
 * leaves untouched carries over.
 */
#include "shell/ZMHoverImgBtnModel.h"

void ZMHoverImgBtnModel::request() {
    if (needsDisplay) needsDisplay();
}

void ZMHoverImgBtnModel::setHasNormalImage(bool has) {
    hasNormal_ = has;
    request();
}

void ZMHoverImgBtnModel::setHasHoverImage(bool has) {
    hasHover_ = has;
    request();
}

void ZMHoverImgBtnModel::setIsEnable(bool enable) {
    if (enable == isEnable_) return;
    isEnable_ = enable;
    request();
}

void ZMHoverImgBtnModel::resumeOrignStatus() {
    mouseEnter_ = false;
    request();
}

void ZMHoverImgBtnModel::mouseEntered() {
    mouseEnter_ = true;
    request();
}

// Sets hover again on each move, so a state cleared by resumeOrignStatus() returns once the
// pointer moves inside.
void ZMHoverImgBtnModel::mouseMoved() {
    mouseEnter_ = true;
    request();
}

void ZMHoverImgBtnModel::mouseExited() {
    mouseEnter_ = false;
    request();
}

void ZMHoverImgBtnModel::mouseDown() {
    if (!isEnable_) return;
    action_.sendLater();
}

ZMHoverImgBtnModel::Look ZMHoverImgBtnModel::draw() {
    if (isEnable_) {
        const bool hovered = mouseEnter_;
        if (setCursor) setCursor(hovered ? ZMCursor::PointingHand : ZMCursor::Arrow);
        if (hovered) {
            // A missing hover image shows nothing; it doesn't fall back to the normal one.
            look_.image = hasHover_ ? Image::Hover : Image::None;
        } else {
            look_.image = hasNormal_ ? Image::Normal : Image::None;
        }
        look_.backgroundAlpha = hovered ? kHoverAlpha : 0.0;
    } else {
        if (hasDisable_) {
            look_.image = Image::Disable;
        } else {
            look_.image = hasNormal_ ? Image::Normal : Image::None;
        }
        // Without hoverShowBackDesk a button disabled while highlighted keeps its highlight.
        if (hoverShowBackDesk_) look_.backgroundAlpha = 0.0;
    }
    return look_;
}
