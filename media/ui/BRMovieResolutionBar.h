// The resolution popup: one row per resolution the device offers for the current video, the
// first at the top and the one playing marked as current; fewer than two entries show that
// the video has no other resolution. A press picks a type and hides the popup.
#pragma once

#include "media/ui/BRMoviePopup.h"
#include "shell/ui/ZMHoverTitleBtn.h"

#include <gtkmm/label.h>

#include <functional>
#include <vector>

class BRMovieResolutionBar : public BRMoviePopup {
  public:
    static constexpr int kWidth = 200;

    BRMovieResolutionBar();

    std::function<void(int64_t type)> resolutionChangedB;

    // The row of `current` is the current (disabled) one; the original's when `current` is not
    // among `types`.
    void resetSubViewWithSupportResolution(const std::vector<int64_t>& types, int64_t current);
    static std::string titleFromResolutionType(int64_t type);
    // The look shared by the speed and resolution choices.
    static void styleChoiceButton(ZMHoverTitleBtn& button);

    int popupHeight() const { return height_; }
    const std::vector<ZMHoverTitleBtn*>& rows() const { return rows_; }
    // The "not supported" text while it shows; nullptr otherwise.
    Gtk::Label* notSupportedLabel() const { return notSupported_; }

  private:
    void changeResolutionAction(ZMHoverTitleBtn& row);
    void clear();

    int height_ = 60;
    std::vector<ZMHoverTitleBtn*> rows_;
    Gtk::Label* notSupported_ = nullptr;
    ZMHoverTitleBtn* currentSelectedBtn_ = nullptr;
    Liveness liveness_;
};
