/*
 * Converts between a value and positions along a slider, and runs the drag that changes it.
 * layout() turns the value into frames, and the pointer handlers test against those frames and
 * turn points back into values. Value changes pass through setValue(), so clamping and snapping
 * apply to user input too, and callbacks receive the adjusted value. A drag lives in isDragged_,
 * set on a press and cleared on release or exit.
 */
#include "shell/ZMSliderModel.h"

void ZMSliderModel::request() {
    // The frames follow at once, so that a press right after a change meets the knob where it
    // will be drawn.
    if (width_ > 0) layout(width_, height_);
    if (needsDisplay) needsDisplay();
}

void ZMSliderModel::setValue(float value) {
    if (value < minValue_) {
        value = minValue_;
    } else if (value > maxValue_) {
        value = maxValue_;
    }
    value_ = value;
    // With the maximum at 100, 99.985 becomes 100 and 0.01 becomes 0. The low test compares the
    // value itself, which works as a distance because minValue_ stays 0.
    if (static_cast<double>(maxValue_) - static_cast<double>(value_) <= kSnapDistance) {
        value_ = maxValue_;
    } else if (static_cast<double>(value_) <= kSnapDistance) {
        value_ = minValue_;
    }
    request();
}

void ZMSliderModel::updatePadding(double padding) {
    padding_ = padding;
    request();
}

void ZMSliderModel::updateDotSize(double defaultH, double normalH, double hoverH) {
    defaultDocHeight_ = defaultH;
    knobSize_ = normalH;
    hoverDocHeight_ = hoverH;
    request();
}

// Divides by maxValue_, which must not be 0. At 200 by 14, padding 4, knob 6 and value 25, x is
// 50: the filled part is {0, 4, 50, 6} and the knob {47, 4, 6, 6}, centred on the value. A width
// of 0 keeps the old frames.
const ZMSliderModel::Frames& ZMSliderModel::layout(double width, double height) {
    width_ = width;
    height_ = height;
    if (width <= 0) return frames_;
    const double p = padding_, d = knobSize_, v = value_;
    if (!isVertical_) {
        const double x = v * width / maxValue_;
        frames_.track = ZMRect{0, p, width, height - 2 * p};
        frames_.selected = ZMRect{0, p, x, height - 2 * p};
        frames_.knob = ZMRect{x - d / 2, (height - d) / 2, d, d};
    } else {
        const double y = v * height / maxValue_;
        frames_.track = ZMRect{p, 0, width - 2 * p, height};
        frames_.selected = ZMRect{p, height - y, width - 2 * p, y};
        frames_.knob = ZMRect{(width - d) / 2, height - y - d / 2, d, d};
    }
    return frames_;
}

bool ZMSliderModel::inGrownKnob(double x, double y) const {
    return frames_.knob.insetBy(-kKnobGrowth, -kKnobGrowth).contains(x, y);
}

// Checks only the position across the track, edges excluded. The band widens with the knob: 4 to
// 10 at rest, 4 to 14 at hover size, by default.
bool ZMSliderModel::inBand(double x, double y) const {
    const double c = isVertical_ ? x : y;
    return c > padding_ && c < padding_ + knobSize_;
}

double ZMSliderModel::valueAtPoint(double x, double y) const {
    double ratio = 0;
    if (!isVertical_) {
        ratio = width_ > 0 ? x / width_ : 0;
    } else {
        // Flipped because y grows downwards: y = 50 on a height of 200 gives 0.75, or 75.
        ratio = height_ > 0 ? (height_ - y) / height_ : 0;
    }
    return static_cast<double>(maxValue_) * ratio;
}

void ZMSliderModel::setValueFromPoint(double x, double y) {
    setValue(static_cast<float>(valueAtPoint(x, y)));
}

void ZMSliderModel::setKnobSize(double size) {
    // Keeps pointer moves that don't change the size from causing a redraw each time.
    if (size == knobSize_) return;
    knobSize_ = size;
    request();
}

void ZMSliderModel::mouseMoved(double x, double y) {
    if (!enable_) return;
    // Tested before setKnobSize(), which moves the frame this test reads.
    const bool onKnob = inGrownKnob(x, y);
    if (setCursor) {
        const double c = isVertical_ ? x : y;
        const double p = padding_, d = knobSize_;
        if (inBand(x, y) || onKnob) {
            setCursor(ZMCursor::PointingHand);
        } else if ((c > p - kCursorMargin && c < p) || (c > p + d && c < p + d + kCursorMargin)) {
            setCursor(ZMCursor::Arrow);
        }
    }
    setKnobSize(onKnob ? hoverDocHeight_ : defaultDocHeight_);
}

void ZMSliderModel::mouseDown(double x, double y) {
    if (!enable_) return;
    // A press off the knob changes nothing yet; mouseUp() handles it as a click.
    isDragged_ = inGrownKnob(x, y);
}

void ZMSliderModel::mouseDragged(double x, double y) {
    if (!enable_ || !isDragged_) return;
    setValueFromPoint(x, y);
    if (dragingValueBlock) dragingValueBlock(value_);
}

void ZMSliderModel::mouseUp(double x, double y) {
    if (!enable_) return;
    if (isDragged_) {
        // Cleared first, so the redraw request and the callback already see the drag as over.
        isDragged_ = false;
        setValueFromPoint(x, y);
        if (changeValueBlock) changeValueBlock(value_);
        return;
    }
    if (!inBand(x, y)) return;
    setValueFromPoint(x, y);
    if (changeValueBlock) changeValueBlock(value_);
}

void ZMSliderModel::mouseExited(double x, double y) {
    // Has no enabled check, so a drag ends and the knob shrinks even if the slider was disabled
    // meanwhile.
    if (isDragged_) {
        isDragged_ = false;
        setValueFromPoint(x, y);
        if (changeValueBlock) changeValueBlock(value_);
    }
    setKnobSize(defaultDocHeight_);
}
