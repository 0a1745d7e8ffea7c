// The video player's control bar: 462 x 89 points, rounded, in the panel colour, near the bottom
// of the player: the progress slider between the elapsed and total time, and below it previous,
// play or pause and next on the left, speed, resolution, volume and full screen on the right.
// It reads time and length from the engine the player hands it and reports the user's actions
// through its callbacks; the player slides it out and in.
#pragma once

#include "media/BRMoviePlayerBarsModel.h"
#include "media/BRVideoEngine.h"
#include "shell/ui/ZMHoverImgBtn.h"
#include "shell/ui/ZMHoverTitleBtn.h"
#include "shell/ui/ZMSlider.h"

#include <gtkmm/fixed.h>
#include <gtkmm/label.h>

#include <functional>

class BRPlayerControlBar : public Gtk::Fixed {
  public:
    // Whether the chosen device offers transcoding decides whether the resolution button shows.
    explicit BRPlayerControlBar(bool supportTranscoder);
    ~BRPlayerControlBar() override;

    // Callbacks, each optional.
    std::function<void()> playOrPauseBlock;
    std::function<void()> proviousMovieBlock;
    std::function<void()> nextMovieBlock;
    std::function<void()> fullscreenBlock;
    std::function<void()> clickVolumeBlock;
    std::function<void()> clickSpeedBlock;
    std::function<void()> clickResolutionBlock;
    std::function<void(double fraction)> progressChangedBlock;
    std::function<void()> resetOutoHideTimerB;
    std::function<BRVideoEngine*()> readMediaInfoBlock;

    void changePlayOrPauseImage(bool playing);
    void updateVolumeState(bool audible);
    void updateResolutionWithTitle(const std::string& title);
    void enterFullScreen();
    void existFullScreen();
    void setMediaProgressIsEnd(bool ended);
    void playEnd(bool ended);

    BRMoviePlayerBars::Slide& slide() { return slide_; }

    // The parts (tests press them and read them).
    ZMHoverImgBtn& playOrPauseBtn() { return *playOrPauseBtn_; }
    ZMHoverImgBtn& backBtn() { return *backBtn_; }
    ZMHoverImgBtn& forwordBtn() { return *forwordBtn_; }
    ZMHoverImgBtn& fullScreenBtn() { return *fullScreenBtn_; }
    ZMHoverImgBtn& volumeBtn() { return *volumeBtn_; }
    ZMHoverTitleBtn& resolutionBtn() { return *resolutionBtn_; }
    ZMHoverTitleBtn& speedBtn() { return *speedBtn_; }
    ZMSlider& playerProgressView() { return *playerProgressView_; }
    Gtk::Label& leftTimeLab() { return *leftTimeLab_; }
    Gtk::Label& rightTimeLab() { return *rightTimeLab_; }
    // How far the speed button moves right when the resolution button is hidden (-40 closes the
    // gap: the constraint's constant).
    int resolutionDesConstraint() const { return resolutionDesConstraint_; }

  private:
    // Sizes the speed and resolution buttons to their titles and places them.
    void placeTitleButtons();
    void playProgressChanged(float value);
    void dragging(float value);
    ZMHoverImgBtn* imageButton(const std::string& image, const std::string& tipKey, int x,
                               std::function<void()>* block, bool onlyWhenEnabled);

    ZMHoverImgBtn* playOrPauseBtn_ = nullptr;
    ZMHoverImgBtn* backBtn_ = nullptr;
    ZMHoverImgBtn* forwordBtn_ = nullptr;
    ZMHoverImgBtn* fullScreenBtn_ = nullptr;
    ZMHoverImgBtn* volumeBtn_ = nullptr;
    ZMHoverTitleBtn* resolutionBtn_ = nullptr;
    ZMHoverTitleBtn* speedBtn_ = nullptr;
    ZMSlider* playerProgressView_ = nullptr;
    Gtk::Label* leftTimeLab_ = nullptr;
    Gtk::Label* rightTimeLab_ = nullptr;
    int resolutionDesConstraint_ = 0;
    BRMoviePlayerBars::Slide slide_;
    Liveness liveness_;
};
