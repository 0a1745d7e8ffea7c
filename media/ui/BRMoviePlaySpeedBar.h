// The speed popup: five speeds, the current one drawn in the accent colour as the one disabled
// button; a press picks a speed, hides the popup and reports the speed's index (0 to 4).
#pragma once

#include "media/ui/BRMoviePopup.h"
#include "shell/ui/ZMHoverTitleBtn.h"

#include <functional>
#include <vector>

class BRMoviePlaySpeedBar : public BRMoviePopup {
  public:
    BRMoviePlaySpeedBar();

    std::function<void(int64_t index)> speedChangedB;

    void updatePlaySpeedTitle(int64_t index);
    // The index of the current speed; -1 when none is marked.
    int64_t currentIndex() const;
    ZMHoverTitleBtn& button(size_t index) { return *buttons_.at(index); }

  private:
    void speedAction(ZMHoverTitleBtn& button);

    std::vector<ZMHoverTitleBtn*> buttons_;
    ZMHoverTitleBtn* currentSelectedBtn_ = nullptr;
    Liveness liveness_;
};
