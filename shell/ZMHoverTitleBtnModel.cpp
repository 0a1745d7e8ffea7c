/*
 * Holds a text button's state and answers what to draw from it. The title colour is cached in
 * privateColor_, which changes only when the title colour is set, the enabled state is set or the
 * pointer crosses the edge. Background, border and underline are instead worked out from the
 * current flags at each query. Setters and events then request a redraw of the title, the
 * background or both.
 */
#include "shell/ZMHoverTitleBtnModel.h"

ZMHoverTitleBtnModel::ZMHoverTitleBtnModel() = default;

void ZMHoverTitleBtnModel::requestTitle() {
    if (redrawTitle) redrawTitle();
}

void ZMHoverTitleBtnModel::requestBackground() {
    if (redrawBackground) redrawBackground();
}

void ZMHoverTitleBtnModel::setTextAlignment(TextAlignment alignment) {
    if (alignment == textAlignment_) return;
    textAlignment_ = alignment;
    requestTitle();
}

void ZMHoverTitleBtnModel::setTitle(const std::string& title) {
    if (title == title_) return;
    title_ = title;
    requestTitle();
    requestBackground();
}

void ZMHoverTitleBtnModel::setTitleSize(double size) {
    if (size == titleSize_) return;
    titleSize_ = size;
    requestTitle();
}

// Has no equality check, because setting the same colour again can still change privateColor_, for
// example from the hover colour back to this one.
void ZMHoverTitleBtnModel::setTitleColor(ZMOptionalColor color) {
    titleColor_ = color;
    // The normal colour is shown at once, whatever the hover or enabled state.
    privateColor_ = titleColor_;
    requestTitle();
}

void ZMHoverTitleBtnModel::setNormalBackColor(ZMOptionalColor color) {
    if (color == normalBackColor_) return;
    normalBackColor_ = color;
    requestBackground();
}

void ZMHoverTitleBtnModel::setHoverBackColor(ZMOptionalColor color) {
    if (color == hoverBackColor_) return;
    hoverBackColor_ = color;
    requestBackground();
}

void ZMHoverTitleBtnModel::setDisableBackColor(ZMOptionalColor color) {
    if (color == disableBackColor_) return;
    disableBackColor_ = color;
    requestBackground();
}

void ZMHoverTitleBtnModel::setIsEnable(bool enable) {
    isEnable_ = enable;
    requestBackground();
    // Without a disabled colour the title keeps the colour it had. Enabling gives titleColor_ even
    // under the pointer; the hover colour comes at the next entry.
    if (disableTitleColor_) {
        privateColor_ = enable ? titleColor_ : disableTitleColor_;
        requestTitle();
    }
}

void ZMHoverTitleBtnModel::pointerCrossed(bool entered) {
    mouseIsIn_ = entered;
    if (isEnable_) {
        if (setCursor) setCursor(entered ? ZMCursor::PointingHand : ZMCursor::Arrow);
        privateColor_ = entered && hoverTitleColor_ ? hoverTitleColor_ : titleColor_;
    } else {
        // When no disabled colour is set this empties privateColor_, and textColor() then answers
        // white.
        privateColor_ = disableTitleColor_;
    }
    if (hoverTitleColor_ || drawUnderlineWhenHover_) requestTitle();
    requestBackground();
}

void ZMHoverTitleBtnModel::mouseEntered() {
    pointerCrossed(true);
}

void ZMHoverTitleBtnModel::mouseExited() {
    pointerCrossed(false);
}

void ZMHoverTitleBtnModel::mouseDown() {
    if (!isEnable_) return;
    action_.sendLater();
}

bool ZMHoverTitleBtnModel::performKeyEquivalent(const std::string& characters) {
    // The whole string must be one carriage return; "\n" or a Return followed by other characters
    // is left unhandled.
    if (characters != "\r" || !accessEnterKeyDown_) return false;
    return action_.sendNow();
}

std::string ZMHoverTitleBtnModel::titleForDrawing() {
    // Stores the default, so title() returns it afterwards and the redraw requests are made during
    // this call, but not on the next one.
    if (title_.empty()) setTitle(kDefaultTitle);
    return title_;
}

ZMOptionalColor ZMHoverTitleBtnModel::underlineColor() const {
    if (!drawUnderlineWhenHover_ || !mouseIsIn_) return std::nullopt;
    // With neither colour set the result is empty, so a hovered title gets no underline.
    return hoverTitleColor_ ? hoverTitleColor_ : titleColor_;
}

// Each state uses only its own colour: a hovered button without a hover colour is clear, not
// filled with the normal one.
ZMColor ZMHoverTitleBtnModel::backgroundFill() const {
    ZMOptionalColor fill;
    if (!isEnable_) {
        fill = disableBackColor_;
    } else if (mouseIsIn_) {
        fill = hoverBackColor_;
    } else {
        fill = normalBackColor_;
    }
    return fill.value_or(ZMColor::clear());
}

// An enabled button doesn't borrow another state's border, while a disabled one falls back to the
// normal border. No border means an empty colour and width 0.
ZMHoverTitleBtnModel::Border ZMHoverTitleBtnModel::border() const {
    if (isEnable_) {
        if (!mouseIsIn_ && normalBorderColor_) return {normalBorderColor_, 1.0};
        if (mouseIsIn_ && horverBorderColor_) return {horverBorderColor_, 1.0};
        return {};
    }
    ZMOptionalColor color = disableBorderColor_ ? disableBorderColor_ : normalBorderColor_;
    if (color) return {color, 1.0};
    return {};
}
