/*
 * Computes the shapes of a scroller as plain numbers, keeping no state between calls. The layout
 * string from arrowPosition() steers both caps() and arrow(): "DoubleMax" puts the two arrows
 * together at the far end, "Single" puts one at each end, and "None" has no arrows. Caps and arrow
 * backgrounds have a concave side that leaves room for the track's round end.
 */
#include "shell/ZMMusicListScrollerGeometry.h"

using G = ZMMusicListScrollerGeometry;

std::string G::arrowPosition(ArrowsPosition position, const std::optional<std::string>& preference,
                             const std::string& previous) {
    switch (position) {
        case ArrowsPosition::Default:
            // The preference passes through unchecked; a string that caps() and arrow() don't know
            // yields no caps and no arrows.
            return preference.value_or("DoubleMax");
        case ArrowsPosition::None:
            return "None";
        default:
            return previous;
    }
}

std::vector<G::CapDrawing> G::caps(const Rect& s, bool horizontal, const std::string& layout) {
    const double x = s.x, y = s.y, w = s.width, h = s.height;
    std::vector<CapDrawing> out;
    // A cap is needed only at an end without an arrow, since arrow backgrounds shape the other
    // ends themselves. "Single" therefore gets none.
    const bool startCap = layout == "DoubleMax" || layout == "None";
    const bool endCap = layout == "None";
    if (horizontal) {
        if (startCap) {
            // Covers the corners outside the round end. For a slot at 0,0 sized 200 by 16 the arc
            // is centred at (13, 8) with radius 8 and runs from the bottom through (5, 8) to the
            // top; the points then go round the slot's left edge.
            out.push_back({{Arc{{5 + h / 2, y + h / 2}, h / 2, 90, 270},
                            {{x + 8, y}, {x, y}, {x, y + h}, {x + 8, y + h}},
                            std::nullopt},
                           0});
        }
        if (endCap) {
            // Mirrors the start cap: with the same slot the centre is (188, 8), so the round end
            // stops at x = 196.
            out.push_back({{Arc{{w - h / 2 - 4, y + h / 2}, h / 2, 270, 90},
                            {{w - h / 2 - 3, y + h}, {w, y + h}, {w, y}, {w - h / 2 - 3, y}},
                            std::nullopt},
                           90});
        }
    } else {
        if (startCap) {
            out.push_back({{Arc{{w / 2, w / 2 + 3}, w / 2, 180, 0},
                            {{x + w, y + 8}, {x + w, y}, {x, y}, {x, y + 8}},
                            std::nullopt},
                           0});
        }
        if (endCap) {
            out.push_back({{Arc{{w / 2, h - w / 2 - 3}, w / 2, 0, 180},
                            {{x, h - 4}, {x, h}, {x + w, h}, {x + w, h - 4}},
                            std::nullopt},
                           0});
        }
    }
    return out;
}

// The two half circles run in the same direction, so joining them in one path gives the straight
// sides. A horizontal 40 by 13 knob at 0,0 has radius 6 and centres at x = 6.25 and 33.75, leaving
// 0.25 free at each end. A vertical knob touches both ends of its rectangle.
G::Capsule G::capsule(const Rect& r, bool horizontal) {
    if (horizontal) {
        const double radius = (r.height - 1) / 2;
        return {Arc{{r.x + (r.height - 0.5) / 2, r.y + radius}, radius, 90, 270},
                Arc{{r.x + r.width - (r.height - 0.5) / 2, r.y + radius}, radius, 270, 90}};
    }
    const double radius = (r.width - 2) / 2;
    const double cx = r.x + (r.width - 0.5) / 2;
    return {Arc{{cx, r.y + radius}, radius, 180, 0},
            Arc{{cx, r.y + r.height - radius}, radius, 0, 180}};
}

// Works by exclusion: 0 highlights the increment arrow, 1 the decrement arrow, -1 neither, and any
// other part code both.
bool G::arrowHighlighted(Arrow which, int hitPart) {
    if (which == Arrow::Increment) return hitPart != 1 && hitPart != -1;
    return hitPart != 0 && hitPart != -1;
}

std::optional<G::ArrowDrawing> G::arrow(Arrow which, bool highlighted, bool horizontal,
                                        const std::string& layout, const Rect& d, const Rect& i) {
    const bool doubleMax = layout == "DoubleMax";
    if (!doubleMax && layout != "Single") return std::nullopt;
    ArrowDrawing out;
    out.gradient = highlighted ? arrowPushedGradient() : arrowNormalGradient();
    const double dx = d.x, dy = d.y, dw = d.width, dh = d.height;
    const double ix = i.x, iy = i.y, iw = i.width, ih = i.height;
    if (which == Arrow::Decrement) {
        if (horizontal) {
            out.gradientDegrees = 90;
            // Points left. A 16 by 16 rectangle at x = 100 gives the tip (105, 8) and a base at x
            // = 111 from y = 4.5 to 11.5. The base uses the height for its x, so the triangle is 6
            // long only when the rectangle is square.
            out.triangle = {{dx + dw / 2 - 3, dh / 2},
                            {dx + dh / 2 + 3, dh / 2 + 3.5},
                            {dx + dh / 2 + 3, dh / 2 - 3.5}};
            if (doubleMax) {
                // Reaches back over the track's round end: for that rectangle the arc is centred
                // at (92, 8) and bulges right to x = 100, while the corners start at x = 93.
                out.background = {Arc{{dx - dh / 2, dy + dh / 2}, dh / 2, 270, 90},
                                  {{dx - dh / 2 + 1, dy + dh},
                                   {dx + dw, dy + dh},
                                   {dx + dw, dy},
                                   {dx - dh / 2 + 1, dy}},
                                  std::nullopt};
                // Separates the two neighbouring arrows; in "Single" they are at opposite ends and
                // need no line.
                out.divider = Line{{dx + dw - 0.5, dy}, {dx + dw - 0.5, dy + dh}};
            } else {
                // The arrow is at the start here, so the concave side faces right. A 16 by 16
                // rectangle at x = 0 is cut in to x = 14.
                out.background = {Arc{{dx + dw + dh / 2 - 2, dy + dh / 2}, dh / 2, 90, 270},
                                  {{dx + dw, dy}, {dx, dy}, {dx, dy + dh}, {dx + dw, dy + dh}},
                                  std::nullopt};
            }
        } else {
            out.gradientDegrees = 0;
            out.triangle = {{dw / 2, dy + dh / 2 - 3},
                            {dw / 2 + 3.5, dy + dh / 2 + 3},
                            {dw / 2 - 3.5, dy + dh / 2 + 3}};
            if (doubleMax) {
                out.background = {Arc{{dw / 2, dy - dw / 2 + 1}, dw / 2, 0, 180},
                                  {{dx, dy}, {dx, dy + dh}, {dx + dw, dy + dh}, {dx + dw, dy}},
                                  std::nullopt};
                out.divider = Line{{0, dy + dh + 0.5}, {dw, dy + dh + 0.5}};
            } else {
                out.background = {Arc{{dw / 2, dh + dw / 2 - 3}, dw / 2, 180, 0},
                                  {{dx + dw, dy + dh}, {dx + dw, dy}, {dx, dy}, {dx, dy + dh}},
                                  std::nullopt};
            }
        }
        return out;
    }
    if (horizontal) {
        out.triangle = {{ix + iw / 2 + 3, ih / 2},
                        {ix + ih / 2 - 3, ih / 2 + 3.5},
                        {ix + ih / 2 - 3, ih / 2 - 3.5}};
        if (doubleMax) {
            out.gradientDegrees = 90;
            // The decrement arrow lies between this one and the track, so a plain rectangle is
            // enough.
            out.background = {std::nullopt, {}, i};
        } else {
            out.gradientDegrees = 0;
            out.background = {Arc{{ix - ih / 2 + 2, iy + ih / 2}, ih / 2, 270, 90},
                              {{ix - ih / 2 + 1, iy + ih},
                               {ix + iw, iy + ih},
                               {ix + iw, iy},
                               {ix - ih / 2 + 1, iy}},
                              std::nullopt};
        }
    } else {
        out.gradientDegrees = 0;
        out.triangle = {{iw / 2, iy + ih / 2 + 3},
                        {iw / 2 + 3.5, iy + ih / 2 - 3},
                        {iw / 2 - 3.5, iy + ih / 2 - 3}};
        if (doubleMax) {
            out.background = {std::nullopt, {}, i};
        } else {
            out.background = {Arc{{iw / 2, iy - iw / 2 + 2}, iw / 2, 0, 180},
                              {{ix, iy}, {ix, iy + ih}, {ix + iw, iy + ih}, {ix + iw, iy}},
                              std::nullopt};
        }
    }
    return out;
}

G::UsableParts G::usableParts(ArrowsPosition position, bool horizontal, double boundsLength,
                              const Rect& knob, const Rect& decrement, const Rect& increment) {
    if (position == ArrowsPosition::None) return UsableParts::All;
    auto length = [horizontal](const Rect& r) { return horizontal ? r.width : r.height; };
    auto thickness = [horizontal](const Rect& r) { return horizontal ? r.height : r.width; };
    // Half the increment arrow's thickness is added to the two lengths. With 16 by 16 arrows and a
    // knob 30 long, arrows is 40 and all is 70: a length of 70 fits everything, 69 only the
    // arrows, 39 nothing.
    const double arrows = length(increment) + length(decrement) + thickness(increment) / 2;
    const double all = length(knob) + arrows;
    if (all <= boundsLength) return UsableParts::All;
    if (arrows <= boundsLength) return UsableParts::OnlyArrows;
    return UsableParts::None;
}
