// The overlay view of both player windows: a transparent layer over the player that reports
// pointer activity, clicks and key presses through its model (BRListenMouseModel) and hides the
// cursor when the model says so.
#pragma once

#include "media/BRListenMouseModel.h"

#include <gtkmm/box.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

#include <memory>

class BRListenMouseView : public Gtk::Box {
  public:
    BRListenMouseView();
    ~BRListenMouseView() override;

    BRListenMouseModel& model() { return *model_; }
    const std::shared_ptr<BRListenMouseModel>& sharedModel() const { return model_; }

    // Installs the key monitor on the window the view lies in (once).
    void installMonitor(Gtk::Window& window);
    // Removes the key monitor; the model stops passing keys on.
    void removeMonitor();

    // Feeding points for the event controllers (and tests): coordinates in the view.
    void pointerEntered();
    void pointerLeft();
    void pointerMoved();
    bool pressed(double x, double y, int clickCount);
    // Where the last press was, in the view's coordinates.
    std::pair<double, double> lastPress() const { return lastPress_; }
    bool keyPressed(guint keyval);

  private:
    std::shared_ptr<BRListenMouseModel> model_;
    Gtk::Window* monitoredWindow_ = nullptr;
    Glib::RefPtr<Gtk::EventControllerKey> keyMonitor_;
    std::pair<double, double> lastPress_{0, 0};
};
