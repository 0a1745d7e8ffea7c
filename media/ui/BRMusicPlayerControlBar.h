// The music window's control bar: the progress slider with the elapsed and total time at its
// ends, and the play mode, previous, play or pause, next, volume and playlist buttons on a
// rounded translucent panel. It shows what its model (BRMusicPlayerControlBarModel) holds and
// feeds the slider and buttons into it. While unmapped it leaves its children alone (the engine's
// time events come several times a second) and catches up when mapped again.
#pragma once

#include "media/BRMusicPlayerControlBarModel.h"
#include "platform/Liveness.h"
#include "shell/ui/ZMHoverImgBtn.h"
#include "shell/ui/ZMSlider.h"

#include <gtkmm/fixed.h>
#include <gtkmm/label.h>

#include <functional>

class BRMusicPlayerControlBar : public Gtk::Fixed {
  public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 108;
    // The progress slider's inner margin across its track.
    static constexpr double kSliderPadding = 43;
    // The times at both ends of the top row, and the row's centre.
    static constexpr int kTimeWidth = 52;
    static constexpr int kTimeRow = 30;

    explicit BRMusicPlayerControlBar(BRMusicPlayerControlBarModel& model);
    ~BRMusicPlayerControlBar() override;
    // Lets go of the model before its owner does: its callbacks are cleared and the widget
    // touches it no more, also when GTK finalizes the widget later (a focus it still held).
    void detach();
    // Where a change of the times and the progress alone is shown: `later` runs the refresh it
    // is given when the window next draws anyway (the turning record's next frame), so the
    // engine's time events add no frames of their own. Changes of the buttons show at once.
    // Unset, every change shows at once.
    std::function<void(std::function<void()> refresh)> later;

    ZMSlider& playerProgressView() { return *playerProgressView_; }
    ZMHoverImgBtn& controlBtn() { return *controlBtn_; }
    ZMHoverImgBtn& previousBtn() { return *previousBtn_; }
    ZMHoverImgBtn& nextBtn() { return *nextBtn_; }
    ZMHoverImgBtn& playModeBtn() { return *playModeBtn_; }
    ZMHoverImgBtn& volumeBtn() { return *volumeBtn_; }
    ZMHoverImgBtn& playListBtn() { return *playListBtn_; }
    const Gtk::Label& currentTimeLab() const { return *currentTimeLab_; }
    const Gtk::Label& totalTimeLab() const { return *totalTimeLab_; }

  protected:
    void on_map() override;

  private:
    ZMHoverImgBtn* button(const char* image, const char* toolTipKey, int size, int x, int y,
                          void (BRMusicPlayerControlBarModel::*action)());
    void refresh();
    // The model changed: refreshes now, or with the next frame when only the times moved.
    void modelChanged();
    bool buttonsCurrent() const;

    BRMusicPlayerControlBarModel& model_;
    bool detached_ = false;
    bool refreshWaiting_ = false;
    ZMSlider* playerProgressView_ = nullptr;
    Gtk::Label* currentTimeLab_ = nullptr;
    Gtk::Label* totalTimeLab_ = nullptr;
    ZMHoverImgBtn* controlBtn_ = nullptr;
    ZMHoverImgBtn* previousBtn_ = nullptr;
    ZMHoverImgBtn* nextBtn_ = nullptr;
    ZMHoverImgBtn* playModeBtn_ = nullptr;
    ZMHoverImgBtn* volumeBtn_ = nullptr;
    ZMHoverImgBtn* playListBtn_ = nullptr;
    std::string shownPlayImage_;
    std::string shownModeImage_;
    std::string shownVolumeImage_;
    bool stale_ = false;
    Liveness liveness_;
};
