// The rules of the video player's bars and popups, apart from the toolkit: the progress slider's
// seek fraction and the time labels, the slide and fade flags, where the popups go beside the
// control bar, how high the resolution popup grows and where its rows lie, and which clicks
// close a popup.
//
// Frames here are in the player view's coordinates with the origin at the bottom left, as the
// bars are placed: the control bar 462 x 89 with its bottom edge 20 above the view's.
#pragma once

#include "shell/ZMControlLook.h"

#include <cstdint>
#include <string>
#include <vector>

namespace BRMoviePlayerBars {

constexpr double kControlBarWidth = 462;
constexpr double kControlBarHeight = 89;
constexpr double kControlBarBottom = 20;
constexpr double kTitleBarHeight = 56;
constexpr double kSlideSeconds = 0.25;
constexpr double kFadeInSeconds = 0.25;
constexpr double kFadeOutSeconds = 0.15;
constexpr double kFadeOutAlpha = 0.2;
// A click this far below a popup still counts as inside it (the gap above the bar's button).
constexpr double kPopupClickMargin = 25;

// The control bar's frame in a view of this size.
ZMRect controlBarFrame(double viewWidth);

// --- The control bar's title buttons ---------------------------------------------------------
// Speed and resolution sit left of the volume button, each as wide as its title needs (at least
// 44 and 48): the resolution button ends at 366, the speed button 4 left of it, or, with the
// resolution button hidden, 40 further right (where it would otherwise have ended).
struct TitleButtonPlaces {
    double speedX = 0;
    double speedWidth = 0;
    double resolutionX = 0;
    double resolutionWidth = 0;
    bool operator==(const TitleButtonPlaces&) const = default;
};
// `speedTitleWidth` and `resolutionTitleWidth` are the buttons' natural widths; the places are in
// the bar's coordinates. `resolutionShift` is the hidden button's constraint (0 or -40).
TitleButtonPlaces titleButtonPlaces(double speedTitleWidth, double resolutionTitleWidth,
                                    double resolutionShift);

// --- The bottom toast ------------------------------------------------------------------------
constexpr double kToastBottom = 130;
constexpr double kToastHeight = 36;
// The room kept between the toast and an open popup or the view's edge.
constexpr double kToastGap = 8;
// The toast's frame for a toast of this width: centred with its bottom edge 130 above the view's;
// where that would cover one of `openPopups`, it moves left to end 8 before them, or, when the
// view has no room for it there, above them.
ZMRect toastFrame(double viewWidth, double toastWidth, const std::vector<ZMRect>& openPopups);

// --- The progress slider ---------------------------------------------------------------------
// The fraction a slider value (0 to 100) seeks to: 0 below 0, 0.999 from 99 on (a seek never
// lands on the very end).
double progressFraction(double sliderValue);
struct ProgressDisplay {
    std::string left;   // elapsed
    std::string right;  // total
    int sliderValue = 0;
    bool operator==(const ProgressDisplay&) const = default;
};
// The labels and slider for time t of length L (ms), or zeros when ended, without a media, or
// past the length.
ProgressDisplay progressDisplay(bool ended, bool hasMedia, int64_t time, int64_t length);
// The elapsed label while the knob is dragged to `value`.
std::string draggingLabel(float value, int64_t length);

// --- Slides and fades ------------------------------------------------------------------------
// A bar's shown state: each slide asks for the other state and does nothing when it is in it.
struct Slide {
    bool isHidden = false;
    // True when a slide out starts.
    bool hide();
    // True when a slide in starts.
    bool show();
};

// A popup's fade: a request the way the running fade goes is dropped; the other way it turns the
// fade round (true), so isHidden always says where the popup is going.
struct Fade {
    bool isHidden = true;
    bool inAnimation = false;
    bool show();
    bool hide();
    void finished() { inAnimation = false; }
};

// --- Popups ----------------------------------------------------------------------------------
enum class PopupKind { Volume, Speed, Resolution };
// A popup's frame beside the control bar; `height` is the resolution popup's current height.
ZMRect popupFrame(PopupKind kind, const ZMRect& controlBar, double height = 60);
// Whether a click at (x, y) leaves a popup of this frame (extended 25 downward) and closes it.
bool clickClosesPopup(const ZMRect& popup, double x, double y);

// The resolution popup's height for n entries, or, with fewer than two, for the "not supported"
// text of height `textHeight` (measured 192 wide).
double resolutionPopupHeight(size_t count, double textHeight);
// The frame of row i (0: the list's first type, the top row) of n, in the popup's own
// bottom-left coordinates.
ZMRect resolutionRowFrame(size_t index, size_t count);

// "N%" of a volume slider value, the fraction dropped.
std::string volumeLabel(double value);
// The speed popup's entries and the index a speed button stands for.
const std::vector<std::string>& speedTitles();

}  // namespace BRMoviePlayerBars
