// The playlist's scroller: a translucent dark bar with a gradient track, a capsule knob and, when
// the user's "AppleScrollBarVariant" preference asks for them, arrows at the ends
// (ZMMusicListScrollerGeometry holds the drawing rules). It follows an adjustment: dragging the
// knob, pressing the track or an arrow, and the wheel over it move the adjustment. While it takes
// part in overlay scrolling it shows only while the list scrolls or the pointer is over it, and
// while hidden it lets presses through to the list.
#pragma once

#include "platform/Dispatch.h"
#include "shell/ZMMusicListScrollerGeometry.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/widget.h>

class ZMMusicListScroller : public Gtk::Widget {
  public:
    using Geometry = ZMMusicListScrollerGeometry;
    static constexpr int kThickness = 13;
    static constexpr double kMinKnobLength = 18;
    static constexpr double kIdleSeconds = 1.0;
    // The global preference that names the arrow layout.
    static constexpr const char* kScrollBarVariantKey = "AppleScrollBarVariant";

    explicit ZMMusicListScroller(Gtk::Orientation orientation);
    ~ZMMusicListScroller() override;

    void setAdjustment(const Glib::RefPtr<Gtk::Adjustment>& adjustment);
    const Glib::RefPtr<Gtk::Adjustment>& adjustment() const { return adjustment_; }

    // Only this class itself takes part in overlay scrolling; a subclass does not.
    virtual bool isCompatibleWithOverlayScrollers() const;
    // Overlay scrolling: hidden while idle.
    void setAutohides(bool autohides);
    bool isHoriz() const { return Geometry::isHoriz(get_width(), get_height()); }

    void setArrowsPosition(Geometry::ArrowsPosition position);
    Geometry::ArrowsPosition arrowsPosition() const { return arrowsPosition_; }
    // The layout in force since the last draw.
    const std::string& arrowPosition() const { return arrowPosition_; }

    // Rectangles of the parts, in the scroller's coordinates.
    Geometry::Rect knobRect() const;
    Geometry::Rect decrementLineRect() const;
    Geometry::Rect incrementLineRect() const;
    Geometry::UsableParts usableParts() const;
    // Whether the scroller shows now (overlay scrolling hides it while idle).
    bool shown() const { return shown_; }

    // Feeding points of the event controllers (and tests), in the scroller's coordinates.
    void pressed(double x, double y);
    void dragged(double x, double y);
    void released();
    void scrolled(double delta);
    void pointerEntered();
    void pointerLeft();

  protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

  private:
    bool horizontalBar() const { return orientation_ == Gtk::Orientation::HORIZONTAL; }
    double length() const { return horizontalBar() ? get_width() : get_height(); }
    // The part of the length the knob travels in: between the arrows.
    std::pair<double, double> slot() const;
    bool arrowsShown() const;
    bool scrollable() const;
    void activity();
    void updateShown();

    Gtk::Orientation orientation_;
    Glib::RefPtr<Gtk::Adjustment> adjustment_;
    sigc::connection adjustmentChanged_;
    sigc::connection valueChanged_;
    Geometry::ArrowsPosition arrowsPosition_ = Geometry::ArrowsPosition::Default;
    std::string arrowPosition_;
    bool autohides_ = false;
    bool shown_ = true;
    bool pointerIn_ = false;
    // -1 none, 0 the increment line, 1 the decrement line, 2 the knob, 3 the track.
    int hitPart_ = -1;
    double dragStart_ = 0;
    double dragStartValue_ = 0;
    dispatch::DelayedCallSlot idle_;
};
