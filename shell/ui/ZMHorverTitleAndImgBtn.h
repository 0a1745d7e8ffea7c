// A button that draws an image and a title side by side (ZMHorverTitleAndImgBtnModel holds the
// layout and the looks), with per-state images, title colours and backgrounds, a hover callback,
// and its action sent 0.1 s after the release, wherever the pointer is then. It works with every
// property left at its default: a missing normal image shows a red 40 x 40 placeholder.
#pragma once

#include "shell/ZMHorverTitleAndImgBtnModel.h"

#include <gdkmm/paintable.h>
#include <gdkmm/texture.h>
#include <gtkmm/widget.h>

#include <functional>

// A new image of the size filled with one colour.
Glib::RefPtr<Gdk::Texture> zm_imageWithColor(const ZMColor& color, int width, int height);

class ZMHorverTitleAndImgBtn : public Gtk::Widget {
  public:
    ZMHorverTitleAndImgBtn();
    ~ZMHorverTitleAndImgBtn() override;

    ZMHorverTitleAndImgBtnModel& model() { return model_; }

    void setTarget(Liveness::Token target) { model_.targetAction().setTarget(std::move(target)); }
    void setAction(std::function<void(ZMHorverTitleAndImgBtn&)> action);
    // Called with (button, entered) when the pointer enters or leaves an enabled button.
    void setMouseHorverBlock(std::function<void(ZMHorverTitleAndImgBtn&, bool)> block);

    void setNormalImage(const Glib::RefPtr<Gdk::Paintable>& image) { normalImage_ = image; }
    void setHorverImage(const Glib::RefPtr<Gdk::Paintable>& image);
    void setDisableImage(const Glib::RefPtr<Gdk::Paintable>& image);
    const Glib::RefPtr<Gdk::Paintable>& normalImage() const { return normalImage_; }

    // The layout of the last draw.
    const ZMHorverTitleAndImgBtnModel::Layout& lastLayout() const { return lastLayout_; }

    // Feeding points of the event controllers (and tests).
    void pointerEntered() { model_.mouseEntered(); }
    void pointerLeft() { model_.mouseExited(); }
    void released() { model_.mouseUp(); }

  protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

  private:
    ZMHorverTitleAndImgBtnModel model_;
    Glib::RefPtr<Gdk::Paintable> normalImage_;
    Glib::RefPtr<Gdk::Paintable> horverImage_;
    Glib::RefPtr<Gdk::Paintable> disableImage_;
    ZMHorverTitleAndImgBtnModel::Layout lastLayout_;
};
