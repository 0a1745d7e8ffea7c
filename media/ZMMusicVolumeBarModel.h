// The rules of the music window's volume popup, apart from the toolkit: its logical shown state,
// the fades (in to alpha 1.0 over 0.25 s, out to alpha 0.2 over 0.15 s and then hidden), the
// slider value and its percentage text. The widget (ZMMusicVolumeBar) runs the fades it is asked
// for; their ends come from dispatch::clock(). Main thread only.
#pragma once

#include "platform/Liveness.h"

#include <functional>
#include <memory>
#include <string>

namespace dispatch {
class DelayedCall;
}

class ZMMusicVolumeBarModel {
  public:
    static constexpr double kFadeInSeconds = 0.25;
    static constexpr double kFadeOutSeconds = 0.15;
    static constexpr double kFadeOutAlpha = 0.2;

    ZMMusicVolumeBarModel();
    ~ZMMusicVolumeBarModel();
    ZMMusicVolumeBarModel(const ZMMusicVolumeBarModel&) = delete;
    ZMMusicVolumeBarModel& operator=(const ZMMusicVolumeBarModel&) = delete;

    // The player's callback: the user set the volume (0 to 100).
    std::function<void(double value)> volumeProgressChangedBlock;
    // The widget: whether its slider is being dragged, a fade to run, what to redraw.
    std::function<bool()> isDragging;
    std::function<void(double fromAlpha, double toAlpha, double seconds)> animateAlpha;
    std::function<void()> changed;

    // The volume as a fraction 0 to 1; ignored while the slider is dragged.
    void updateVolumeProgress(double fraction);
    void showVolumeBar();
    void hiddenVolumeBar();

    // The slider: the user set `value`, or drags it at `value`.
    void sliderValueChanged(double value);
    void sliderDragging(double value);

    bool isHidden() const { return isHidden_; }
    bool inAnimation() const { return inAnimation_; }
    bool viewVisible() const { return viewVisible_; }
    double sliderValue() const { return sliderValue_; }
    const std::string& volumeText() const { return volumeText_; }

    // "<integer part of value>%".
    static std::string percentText(double value);

  private:
    void fadeEnded(bool hide);
    void notify() {
        if (changed) changed();
    }

    bool isHidden_ = true;
    bool inAnimation_ = false;
    bool viewVisible_ = false;
    double sliderValue_ = 0;
    std::string volumeText_ = "0%";
    std::shared_ptr<dispatch::DelayedCall> fadeEnd_;
    Liveness liveness_;
};
