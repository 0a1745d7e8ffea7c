// The players' icon button: a plain widget that draws its normal, hover or disabled image at the
// image's own size, centred, over a faint rounded highlight while hovered (ZMHoverImgBtnModel
// holds the rules), and sends its action 0.1 s after the press. Focusable: Return or Space on
// the focused button presses it.
#pragma once

#include "shell/ZMHoverImgBtnModel.h"

#include <gdkmm/paintable.h>
#include <gtkmm/widget.h>

#include <functional>

class ZMHoverImgBtn : public Gtk::Widget {
  public:
    ZMHoverImgBtn();
    ~ZMHoverImgBtn() override;

    ZMHoverImgBtnModel& model() { return model_; }

    void setTarget(Liveness::Token target) { model_.targetAction().setTarget(std::move(target)); }
    void setAction(std::function<void(ZMHoverImgBtn&)> action);

    // A different image redraws; the disabled image takes effect at the next draw.
    void setNormalImage(const Glib::RefPtr<Gdk::Paintable>& image);
    void setHoverImage(const Glib::RefPtr<Gdk::Paintable>& image);
    void setDisableImage(const Glib::RefPtr<Gdk::Paintable>& image);
    // All three looks at once.
    void setImages(const Glib::RefPtr<Gdk::Paintable>& image);
    const Glib::RefPtr<Gdk::Paintable>& normalImage() const { return normalImage_; }
    // The image the last draw chose (none before the first).
    Glib::RefPtr<Gdk::Paintable> drawImage() const;

    void setIsEnable(bool enable) { model_.setIsEnable(enable); }
    bool isEnable() const { return model_.isEnable(); }
    void setHoverShowBackDesk(bool show) { model_.setHoverShowBackDesk(show); }
    void resumeOrignStatus() { model_.resumeOrignStatus(); }

    // Feeding points of the event controllers (and tests).
    void pointerEntered() { model_.mouseEntered(); }
    void pointerMoved() { model_.mouseMoved(); }
    void pointerLeft() { model_.mouseExited(); }
    void pressed() { model_.mouseDown(); }

  protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

  private:
    // Runs the model's draw (look and cursor) and schedules the painting.
    void redraw();
    const Glib::RefPtr<Gdk::Paintable>& imageFor(ZMHoverImgBtnModel::Image image) const;

    ZMHoverImgBtnModel model_;
    Glib::RefPtr<Gdk::Paintable> normalImage_;
    Glib::RefPtr<Gdk::Paintable> hoverImage_;
    Glib::RefPtr<Gdk::Paintable> disableImage_;
};
