// What the playlist's scroller draws, apart from the toolkit: the arrow layout in force, the end
// caps of its track, its capsule knob, its arrows and which parts fit. All in the scroller's own
// coordinates (origin top left, y growing downwards); arcs run with growing angle, which is
// counter-clockwise in these flipped coordinates, as the platform's arcs are.
#pragma once

#include "shell/ZMControlLook.h"

#include <optional>
#include <string>
#include <vector>

class ZMMusicListScrollerGeometry {
  public:
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;
    };
    using Rect = ZMRect;
    static bool isEmpty(const Rect& r) { return r.width <= 0 || r.height <= 0; }
    struct Arc {
        Point centre;
        double radius = 0;
        double startDegrees = 0;
        double endDegrees = 0;
        bool operator==(const Arc&) const = default;
    };
    // A closed shape: an arc followed by line segments through the points, or a whole rectangle.
    struct Shape {
        std::optional<Arc> arc;
        std::vector<Point> points;
        std::optional<Rect> rect;
        bool operator==(const Shape&) const = default;
    };
    // The knob: two arcs in one path.
    struct Capsule {
        Arc first;
        Arc second;
        bool operator==(const Capsule&) const = default;
    };
    struct Line {
        Point from;
        Point to;
        bool operator==(const Line&) const = default;
    };
    using Colour = ZMColor;
    struct Gradient {
        Colour from;
        Colour to;
        bool operator==(const Gradient&) const = default;
    };
    // An arrow as drawn: its background (filled with the gradient at the angle), its triangle
    // and, in some layouts, a divider line.
    struct ArrowDrawing {
        Shape background;
        Gradient gradient;
        double gradientDegrees = 0;
        std::vector<Point> triangle;
        std::optional<Line> divider;
    };
    struct CapDrawing {
        Shape shape;
        double gradientDegrees = 0;
    };

    // Where the platform puts the arrows.
    enum class ArrowsPosition { Default = 0, None = 2, Other = 1 };
    enum class Arrow { Increment = 0, Decrement = 1 };
    // Which parts fit.
    enum class UsableParts { None = 0, OnlyArrows = 1, All = 2 };

    static constexpr double kAlphaValue = 0.5;
    static Colour strokeColour() { return {0.749, 0.761, 0.788, 1.0}; }
    static Colour backgroundColour() { return {0.0, 0.0, 0.0, 0.7}; }
    static Gradient knobGradient() { return {{0.631, 0.639, 0.655, 1}, {0.439, 0.447, 0.471, 1}}; }
    static Gradient trackGradient() {
        return {{0.137, 0.137, 0.137, 0.75}, {0.278, 0.278, 0.278, 0.75}};
    }
    static Gradient arrowNormalGradient() {
        return {{0.251, 0.251, 0.255, kAlphaValue}, {0.118, 0.118, 0.118, kAlphaValue}};
    }
    static Gradient arrowPushedGradient() {
        return {{0.451, 0.451, 0.455, kAlphaValue}, {0.318, 0.318, 0.318, kAlphaValue}};
    }

    // The layout at a draw: the preference's variant ("DoubleMax" when none) for the default
    // position, "None" for the no-arrows position, else the previous layout.
    static std::string arrowPosition(ArrowsPosition position,
                                     const std::optional<std::string>& preference,
                                     const std::string& previous);
    // Wider than high; a square counts as vertical.
    static bool isHoriz(double width, double height) { return width > height; }

    // The track's end caps for the slot rectangle (none for other layouts).
    static std::vector<CapDrawing> caps(const Rect& slot, bool horizontal,
                                        const std::string& layout);
    static double trackGradientDegrees(bool horizontal) { return horizontal ? 90 : 0; }
    // The knob's capsule on a rectangle (the outer one on the knob rectangle, the inner one on it
    // inset by 1).
    static Capsule capsule(const Rect& knob, bool horizontal);
    static double knobGradientDegrees(bool horizontal) { return horizontal ? 90 : 0; }
    // An arrow, given the decrement and increment line rectangles; none outside the layouts
    // "DoubleMax" and "Single".
    static std::optional<ArrowDrawing> arrow(Arrow which, bool highlighted, bool horizontal,
                                             const std::string& layout, const Rect& decrement,
                                             const Rect& increment);
    // The platform's per-arrow hook: whether the arrow is highlighted for the part being hit
    // (-1 none, 0 increment line, 1 decrement line).
    static bool arrowHighlighted(Arrow which, int hitPart);
    static UsableParts usableParts(ArrowsPosition position, bool horizontal, double boundsLength,
                                   const Rect& knob, const Rect& decrement, const Rect& increment);
};
