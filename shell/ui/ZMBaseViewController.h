// Base of the page hosts and the music controller: a view with the one service of a short dark
// toast near its bottom (one at a time; see ToastScheduler).
#pragma once

#include "shell/ToastScheduler.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <memory>
#include <string>

class ZMBaseViewController : public Gtk::Overlay, public ToastPresenter {
  public:
    static constexpr int kToastFontSize = 12;

    ZMBaseViewController();
    ~ZMBaseViewController() override;

    // Any thread.
    void showToastWithMessage(const std::string& message, double offsetFromBottom);

    // The toast on screen, or nullptr.
    Gtk::Widget* toastView() const { return toastView_.get(); }
    Gtk::Label* toastLabel() const { return toastLabel_; }
    // The last toast put on screen: its message and offset from the bottom.
    const std::string& lastToastMessage() const { return lastToastMessage_; }
    double lastToastOffset() const { return lastToastOffset_; }

    // The one-line size of a message in the toast's font (points).
    std::pair<double, double> measureToastText(const std::string& message);

  protected:
    void showToast(const std::string& message, double offsetFromBottom) override;
    void setToastOpacity(double opacity) override;
    void removeToast() override;

  private:
    std::unique_ptr<Gtk::Box> toastView_;
    Gtk::Label* toastLabel_ = nullptr;
    std::string lastToastMessage_;
    double lastToastOffset_ = 0;
    ToastScheduler toast_{this};
};
