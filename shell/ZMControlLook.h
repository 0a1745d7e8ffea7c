// What the players' custom controls are drawn with, without the toolkit: colours on the 0 to 1
// scale and the cursor a control asks for.
#pragma once

#include <optional>

struct ZMColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // A colour given on the 0 to 255 scale, as the players' palette is written.
    static constexpr ZMColor rgb255(double r, double g, double b, double a = 1.0) {
        return ZMColor{r / 255.0, g / 255.0, b / 255.0, a};
    }
    static constexpr ZMColor white(double a = 1.0) { return ZMColor{1, 1, 1, a}; }
    static constexpr ZMColor black(double a = 1.0) { return ZMColor{0, 0, 0, a}; }
    static constexpr ZMColor clear() { return ZMColor{0, 0, 0, 0}; }
    constexpr ZMColor withAlpha(double a) const { return ZMColor{red, green, blue, a}; }

    bool operator==(const ZMColor&) const = default;
};

using ZMOptionalColor = std::optional<ZMColor>;

// The players' palette.
namespace ZMPlayerPalette {
// Panels and bars, at alpha 0.7.
constexpr ZMColor kPanel = ZMColor::rgb255(7, 13, 24, 0.7);
constexpr ZMColor kLightText = ZMColor::rgb255(221, 221, 226);
constexpr ZMColor kAccent = ZMColor::rgb255(0, 102, 255);
constexpr ZMColor kHoverBack = ZMColor::white(0.1);
}  // namespace ZMPlayerPalette

// The cursor a control asks for; Unchanged leaves whatever is shown.
enum class ZMCursor { Unchanged, PointingHand, Arrow };

// A rectangle in a control's own coordinates (y grows downwards).
struct ZMRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool contains(double px, double py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    ZMRect insetBy(double dx, double dy) const {
        return ZMRect{x + dx, y + dy, width - 2 * dx, height - 2 * dy};
    }
    bool operator==(const ZMRect&) const = default;
};
