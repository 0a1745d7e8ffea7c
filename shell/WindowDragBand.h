// The band at the top of a page window's page from which the window is moved (and, in the main
// window, made to fill the screen or restored by a double click). It decides what becomes of each
// press so that the toolkit layer only asks the window manager; presses below the band, and
// presses of other buttons, belong to the page.
#pragma once

#include <cstdint>

class WindowDragBand {
  public:
    enum class Action {
        PassToPage,   // the page gets the press
        HoldForMove,  // the band keeps the press; dragging it past the threshold moves the window
        ToggleMaximize,  // a double click in the band
    };
    struct Press {
        double x = 0;  // page coordinates, y growing downwards from the page's top edge
        double y = 0;
        unsigned button = 1;  // 1: the primary button
        uint32_t timeMs = 0;  // the event's time stamp
    };
    struct Options {
        // Double clicks toggle the window between filling the screen and its earlier size.
        bool toggleMaximizeOnDoubleClick = false;
        // The longest gap (ms) and the largest distance between the presses of a double click.
        uint32_t doubleClickTimeMs = 400;
        double doubleClickDistance = 5;
        // How far a held press moves before the window follows it.
        double dragThreshold = 8;
    };

    // The height of the main window's band for a page zoom factor: 45 from 1.25 up, 28 up to
    // 0.75, 36 between.
    static double barHeightForZoomFactor(double factor);

    explicit WindowDragBand(Options options) : options_(options) {}

    // The band's height in page coordinates (0 leaves only the page's top row).
    void setBandHeight(double height) { bandHeight_ = height; }
    double bandHeight() const { return bandHeight_; }

    // Whether a point lies in the band: from the top edge down to the band's height, inclusive.
    bool contains(double y) const { return y >= 0 && y <= bandHeight_; }

    // What to do with a press. Counts clicks: a press of the same button soon enough after the
    // previous one and close enough to it adds to the count.
    Action press(const Press& press);
    // The click count of the last press.
    int clickCount() const { return clickCount_; }

    // Whether a held press has moved (by its offset from where it went down) far enough to move
    // the window.
    bool movedPastThreshold(double dx, double dy) const;

  private:
    Options options_;
    double bandHeight_ = 0;
    int clickCount_ = 0;
    bool hasLast_ = false;
    Press last_;
};
