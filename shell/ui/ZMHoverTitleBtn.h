// The players' text button: a plain widget that draws a one-line title over a rounded background
// and border, changes them while hovered or disabled (ZMHoverTitleBtnModel holds the rules),
// shows the pointing hand while hovered and sends its action 0.1 s after the press. Focusable:
// Return or Space on the focused button presses it; with accessEnterKeyDown, Return anywhere in
// its window sends the action at once.
#pragma once

#include "shell/ZMHoverTitleBtnModel.h"

#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/widget.h>

#include <functional>

class ZMHoverTitleBtn : public Gtk::Widget {
  public:
    ZMHoverTitleBtn();
    ~ZMHoverTitleBtn() override;

    ZMHoverTitleBtnModel& model() { return model_; }
    const ZMHoverTitleBtnModel& model() const { return model_; }

    // The action, sent to `target` (while it lives) with this button.
    void setTarget(Liveness::Token target) { model_.targetAction().setTarget(std::move(target)); }
    void setAction(std::function<void(ZMHoverTitleBtn&)> action);

    // Shorthands of the model's properties.
    void setTitle(const std::string& title) { model_.setTitle(title); }
    const std::string& title() const { return model_.title(); }
    void setIsEnable(bool enable) { model_.setIsEnable(enable); }
    bool isEnable() const { return model_.isEnable(); }
    void setMyTag(int64_t tag) { model_.setMyTag(tag); }
    int64_t myTag() const { return model_.myTag(); }
    void setAccessEnterKeyDown(bool access);
    // The width the title needs with its padding, for the current title (GTK's measure keeps an
    // earlier answer until the next layout).
    int titleWidth() const;

    // Feeding points of the event controllers (and tests).
    void pointerEntered() { model_.mouseEntered(); }
    void pointerLeft() { model_.mouseExited(); }
    void pressed() { model_.mouseDown(); }

  protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

  private:
    ZMHoverTitleBtnModel model_;
    Glib::RefPtr<Gtk::ShortcutController> enterShortcut_;
};
