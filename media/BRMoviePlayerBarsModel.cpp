/*
 * Computes the frames, labels and animation decisions for the video player's bars and popups,
 * leaving the caller to apply them. The free functions depend only on their arguments, while Slide
 * and Fade carry flags between calls and return true when the caller should start an animation.
 * Whoever runs a fade must call finished() when it ends, or a repeated request in the same
 * direction is dropped as if the fade were still running.
 */
#include "media/BRMoviePlayerBarsModel.h"

#include "services/ZMFunctionTools.h"

#include <algorithm>
#include <cmath>

namespace BRMoviePlayerBars {

ZMRect controlBarFrame(double viewWidth) {
    return ZMRect{(viewWidth - kControlBarWidth) / 2, kControlBarBottom, kControlBarWidth,
                  kControlBarHeight};
}

TitleButtonPlaces titleButtonPlaces(double speedTitleWidth, double resolutionTitleWidth,
                                    double resolutionShift) {
    constexpr double kEnd = 366, kGap = 4, kSpeedWidth = 44, kResolutionWidth = 48;
    TitleButtonPlaces places;
    places.resolutionWidth = std::max(kResolutionWidth, std::ceil(resolutionTitleWidth));
    places.resolutionX = kEnd - places.resolutionWidth;
    places.speedWidth = std::max(kSpeedWidth, std::ceil(speedTitleWidth));
    // With titles 40 and 60 wide and no shift, resolution starts at 306, speed ends at 302 and
    // starts at 258. With a shift of -40, speed ends at 354 and starts at 310, whatever the
    // resolution title's width.
    const double speedEnd =
        (resolutionShift == 0 ? places.resolutionX : kEnd - kResolutionWidth - resolutionShift) -
        kGap;
    places.speedX = speedEnd - places.speedWidth;
    return places;
}

namespace {

bool overlaps(const ZMRect& a, const ZMRect& b) {
    // The comparisons are strict, so frames that merely touch do not overlap.
    return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

}  // namespace

ZMRect toastFrame(double viewWidth, double toastWidth, const std::vector<ZMRect>& openPopups) {
    ZMRect frame{(viewWidth - toastWidth) / 2, kToastBottom, toastWidth, kToastHeight};
    // Moved left past every popup it covers (popups open to the right of the centre).
    double left = frame.x;
    double top = 0;
    bool covers = false;
    for (const ZMRect& popup : openPopups) {
        // Each popup is tested against the centred frame, not the moved one, so the order of the
        // popups does not matter.
        if (!overlaps(frame, popup)) continue;
        covers = true;
        // In a view 800 wide, a toast of 300 spans 250 to 550 and covers the volume popup at 531,
        // so it moves to 223.
        left = std::min(left, popup.x - kToastGap - toastWidth);
        top = std::max(top, popup.maxY());
    }
    if (!covers) return frame;
    ZMRect moved = frame;
    moved.x = left;
    // The move can run into a popup that the centred toast did not touch, so all are checked
    // again.
    const bool coversAnother = std::any_of(openPopups.begin(), openPopups.end(),
                                           [&](const ZMRect& p) { return overlaps(moved, p); });
    if (left >= kToastGap && !coversAnother) return moved;
    // No room beside them: above the highest popup it covered, still centred.
    frame.y = top + kToastGap;
    return frame;
}

double progressFraction(double sliderValue) {
    if (sliderValue < 0) return 0;
    // A value of 98.5 still gives 0.985; from 99 on the result is fixed just short of the end.
    if (sliderValue >= 99) return 0.999;
    return sliderValue / 100;
}

ProgressDisplay progressDisplay(bool ended, bool hasMedia, int64_t time, int64_t length) {
    if (ended || !hasMedia || time > length) return {"00:00", "00:00", 0};
    ProgressDisplay display;
    display.right =
        ZMFunctionTools::formattedMediaTime(static_cast<uint64_t>(std::max<int64_t>(0, length)));
    display.left =
        ZMFunctionTools::formattedMediaTime(static_cast<uint64_t>(std::max<int64_t>(0, time)));
    // Integer division drops the fraction: 59999 of 60000 ms shows 99. A zero length can get this
    // far, so it is kept out of the division.
    display.sliderValue = length == 0 ? 0 : static_cast<int>(time * 100 / length);
    return display;
}

std::string draggingLabel(float value, int64_t length) {
    const float product = value * static_cast<float>(length);
    const double milliseconds = static_cast<double>(product) / 100;
    // The clamp comes before the cast because converting a negative double to an unsigned type is
    // undefined. Dragging to 25 in a media of 120000 ms labels 30000 ms.
    return ZMFunctionTools::formattedMediaTime(static_cast<uint64_t>(std::max(0.0, milliseconds)));
}

bool Slide::hide() {
    if (isHidden) return false;
    isHidden = true;
    return true;
}

bool Slide::show() {
    if (!isHidden) return false;
    isHidden = false;
    return true;
}

bool Fade::show() {
    // A show during a running show is dropped; during a running hide it turns the fade round, so
    // the popup never stays hidden while counted as shown.
    if (inAnimation && !isHidden) return false;
    isHidden = false;
    inAnimation = true;
    return true;
}

bool Fade::hide() {
    // The mirror of show(): only a hide already under way is dropped, and a running show is turned
    // round.
    if (inAnimation && isHidden) return false;
    isHidden = true;
    inAnimation = true;
    return true;
}

ZMRect popupFrame(PopupKind kind, const ZMRect& bar, double height) {
    const double maxX = bar.maxX(), maxY = bar.maxY();
    switch (kind) {
        case PopupKind::Volume:
            // Offsets are taken from the bar's top right corner. In a view 800 wide the bar ends
            // at 631 with its top at 109, which puts this popup at 531, 68.
            return ZMRect{maxX - 100, maxY - 41, 68, 204};
        case PopupKind::Speed:
            return ZMRect{maxX - 198, maxY - 41, 92, 204};
        case PopupKind::Resolution:
            break;
    }
    return ZMRect{maxX - 208, maxY - 41, 200, height};
}

bool clickClosesPopup(const ZMRect& popup, double x, double y) {
    // Lowering the origin and adding the same amount to the height extends the bottom edge and
    // leaves the top in place.
    const ZMRect extended{popup.x, popup.y - kPopupClickMargin, popup.width,
                          popup.height + kPopupClickMargin};
    return !extended.contains(x, y);
}

double resolutionPopupHeight(size_t count, double textHeight) {
    // Rows of 36 have a gap of 4 above, between and below them: three entries need 108 + 16 = 124.
    if (count >= 2) return 36.0 * count + 4.0 * (count + 1);
    return std::max(57.0, static_cast<double>(std::ceil(static_cast<float>(40 + textHeight))));
}

ZMRect resolutionRowFrame(size_t index, size_t count) {
    // Rows count down from the top: of three, index 0 lies at 84 and index 2 at 4. The index must
    // be below count, as the unsigned subtraction would wrap.
    return ZMRect{4, 40.0 * static_cast<double>(count - 1 - index) + 4, 192, 36};
}

std::string volumeLabel(double value) {
    // The cast cuts toward zero, so 49.9 reads "49%".
    return std::to_string(static_cast<int64_t>(value)) + "%";
}

const std::vector<std::string>& speedTitles() {
    // Built once on first use, so the returned reference stays valid between calls.
    static const std::vector<std::string> titles = {"0.75x", "1.0x", "1.25x", "1.5x", "2.0x"};
    return titles;
}

}  // namespace BRMoviePlayerBars
