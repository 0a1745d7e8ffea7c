// The rules of the players' value slider, apart from the toolkit: a value from 0 to 100 that
// snaps to its ends within 0.02, the track, filled part and knob it draws for a size, the hit
// tests of a press (the knob grown by 5 on every side, the band across the track), the knob that
// grows under the pointer, and the two callbacks: one while the knob is dragged, one when the
// user set a value (a click in the band, the end of a drag, or the pointer leaving mid-drag).
// Values the owner sets never call back.
//
// Coordinates are the slider's own, y growing downwards; a vertical slider's value grows
// upwards. The widget (ZMSlider) feeds events in and draws the frames of the last layout().
// Main thread only.
#pragma once

#include "shell/ZMControlLook.h"

#include <functional>

class ZMSliderModel {
  public:
    static constexpr double kSnapDistance = 0.02;
    static constexpr double kKnobGrowth = 5.0;
    static constexpr double kCursorMargin = 2.0;

    // Redraw request; optional.
    std::function<void()> needsDisplay;
    std::function<void(ZMCursor)> setCursor;
    // The user set a value / the value while the user drags the knob.
    std::function<void(float)> changeValueBlock;
    std::function<void(float)> dragingValueBlock;

    float value() const { return value_; }
    // Clamps to [minValue, maxValue], snaps within 0.02 of either end, redraws; no callback.
    void setValue(float value);
    float minValue() const { return minValue_; }
    float maxValue() const { return maxValue_; }
    void setMaxValue(float max) { maxValue_ = max; }

    bool isVertical() const { return isVertical_; }
    void setIsVertical(bool vertical) { isVertical_ = vertical; }
    bool enable() const { return enable_; }
    void setEnable(bool enable) { enable_ = enable; }
    bool isDragged() const { return isDragged_; }

    double padding() const { return padding_; }
    void updatePadding(double padding);
    // Rest, current and hover knob sizes, in that order.
    void updateDotSize(double defaultH, double normalH, double hoverH);
    double knobSize() const { return knobSize_; }
    double restKnobSize() const { return defaultDocHeight_; }
    double hoverKnobSize() const { return hoverDocHeight_; }

    // Computes the frames for a slider of this size (nothing while the width is 0) and keeps
    // them for the hit tests.
    struct Frames {
        ZMRect track;     // unSelectFrame
        ZMRect selected;  // selectFrame
        ZMRect knob;      // valueFrame
        bool operator==(const Frames&) const = default;
    };
    const Frames& layout(double width, double height);
    const Frames& frames() const { return frames_; }
    double width() const { return width_; }
    double height() const { return height_; }

    // Hit tests against the last layout.
    bool inGrownKnob(double x, double y) const;
    bool inBand(double x, double y) const;
    // The value a point stands for (before clamping and snapping).
    double valueAtPoint(double x, double y) const;

    // Events at points in the slider's coordinates.
    void mouseMoved(double x, double y);
    void mouseDown(double x, double y);
    void mouseDragged(double x, double y);
    void mouseUp(double x, double y);
    void mouseExited(double x, double y);

  private:
    void request();
    void setValueFromPoint(double x, double y);
    void setKnobSize(double size);

    float value_ = 0;
    float minValue_ = 0;
    float maxValue_ = 100;
    bool isVertical_ = false;
    bool enable_ = true;
    bool isDragged_ = false;
    double padding_ = 4;
    double knobSize_ = 6;
    double defaultDocHeight_ = 6;
    double hoverDocHeight_ = 10;
    double width_ = 0;
    double height_ = 0;
    Frames frames_;
};
