/*
 * Classifies presses by button, height and click count. Presses passed to the page must come
 * through here too, as each becomes the reference for the next.
 */
#include "shell/WindowDragBand.h"

#include <cmath>

double WindowDragBand::barHeightForZoomFactor(double factor) {
    if (factor >= 1.25) return 45;
    if (factor <= 0.75) return 28;
    return 36;
}

WindowDragBand::Action WindowDragBand::press(const Press& press) {
    const bool continues =
        hasLast_ && press.button == last_.button &&
        press.timeMs - last_.timeMs <= options_.doubleClickTimeMs &&
        std::hypot(press.x - last_.x, press.y - last_.y) <= options_.doubleClickDistance;
    clickCount_ = continues ? clickCount_ + 1 : 1;
    hasLast_ = true;
    last_ = press;

    if (press.button != 1 || !contains(press.y)) return Action::PassToPage;
    // Exactly two: a third quick click holds instead of toggling back.
    if (clickCount_ == 2 && options_.toggleMaximizeOnDoubleClick) return Action::ToggleMaximize;
    return Action::HoldForMove;
}

bool WindowDragBand::movedPastThreshold(double dx, double dy) const {
    return std::hypot(dx, dy) > options_.dragThreshold;
}
