// The players' slider: a widget that draws a rounded track, its filled part and a round knob
// (ZMSliderModel holds the rules), lets the user drag the knob or click on the track, and reports
// the value through two callbacks. A press on it never moves the window.
#pragma once

#include "shell/ZMSliderModel.h"

#include <gtkmm/widget.h>

class ZMSlider : public Gtk::Widget {
  public:
    ZMSlider();
    ~ZMSlider() override;

    ZMSliderModel& model() { return model_; }

    void setValue(float value) { model_.setValue(value); }
    float value() const { return model_.value(); }
    bool isDragged() const { return model_.isDragged(); }
    void setEnable(bool enable) { model_.setEnable(enable); }
    void setIsVertical(bool vertical) { model_.setIsVertical(vertical); }
    void setChangeValueBlock(std::function<void(float)> block) {
        model_.changeValueBlock = std::move(block);
    }
    void setDragingValueBlock(std::function<void(float)> block) {
        model_.dragingValueBlock = std::move(block);
    }

    void setSelectColor(const ZMColor& color);
    void setUnSelectColor(const ZMColor& color);
    void setValueColor(const ZMColor& color);

    // Feeding points of the event controllers (and tests), in the slider's coordinates.
    void pointerMoved(double x, double y);
    void pointerLeft();
    void pressed(double x, double y);
    void dragged(double x, double y);
    void released(double x, double y);

  protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

  private:
    ZMSliderModel model_;
    ZMColor selectColor_ = ZMPlayerPalette::kAccent;
    ZMColor unSelectColor_ = ZMPlayerPalette::kLightText.withAlpha(0.5);
    ZMColor valueColor_ = ZMColor::white();
    double lastX_ = 0;
    double lastY_ = 0;
    // The press in progress ended its drag at the edge (the release then does nothing).
    bool dragEndedByExit_ = false;
    bool pressActive_ = false;
};
