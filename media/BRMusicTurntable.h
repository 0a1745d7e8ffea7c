// The turntable of the music window, apart from the toolkit: a record that turns in steps of
// π/8 every 0.5 s while turning is wanted, a tone arm that swings between −π/32 and +π/32 every
// 2.0 s (starting 2.0 s after each start), and the cover art shown on the record and beside it.
//
// Each step and swing is an animation from one angle to the next that stays applied once it ends;
// its end (or its removal while it runs) calls animationDidStop, which chains the next one. The
// widget draws the angles animating at the current moment (recordAngleAt, armAngleAt), looking
// again at the times nextFrameAfter gives while anything moves. Timings run on dispatch::clock().
// Main thread only.
#pragma once

#include "platform/Liveness.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dispatch {
class DelayedCall;
}

class BRMusicTurntable {
  public:
    static constexpr double kStepAngle = M_PI / 8;
    static constexpr double kStepSeconds = 0.5;
    static constexpr double kArmAngle = M_PI / 32;
    static constexpr double kArmSeconds = 2.0;
    static constexpr double kArmDelaySeconds = 2.0;
    // While a step or swing runs the turntable is redrawn on a grid of this period, eight frames
    // to a step: between two frames the record turns by kFrameAngle (its label's rim, radius 60,
    // moves under 3 px) and the arm's tip by under a pixel, smooth at their speeds, for about a
    // quarter of the frames of a 60 Hz display.
    static constexpr double kFrameSeconds = kStepSeconds / 8;
    static constexpr double kFrameAngle = kStepAngle * kFrameSeconds / kStepSeconds;

    // One transform animation of a layer: a rotation from one angle to another.
    struct Animation {
        uint64_t id = 0;
        double from = 0;
        double to = 0;
        double start = 0;
        double duration = 0;
        bool finished = false;
    };
    using Bytes = std::vector<uint8_t>;

    BRMusicTurntable();
    ~BRMusicTurntable();
    BRMusicTurntable(const BRMusicTurntable&) = delete;
    BRMusicTurntable& operator=(const BRMusicTurntable&) = delete;

    // The widget's hooks: an animation started or an angle was set (look at the angles again),
    // the cover art changed.
    std::function<void()> motionChanged;
    std::function<void()> coverChanged;

    // Builds the layers once, then starts the turning.
    void createLayerOnCoverDeskView();
    void startCoverRotation();
    void stopCoverRotationWithRestoreDefaultState(bool restore);
    // One record step and one arm swing.
    void makeCoverRotation();
    void makeSwingArmFlutter();

    // The cover art on the record and beside it: picture data, or none for the default images.
    void setCoverImage(std::shared_ptr<const Bytes> data);
    void setDefaultCoverImages() { setCoverImage(nullptr); }
    const std::shared_ptr<const Bytes>& coverImage() const { return coverImage_; }

    // Angles drawn at monotonic time `now` (dispatch::clock().now()).
    double recordAngleAt(double now) const;
    double armAngleAt(double now) const;
    // True while a step or swing runs.
    bool animating() const;
    // When the widget next looks at the angles after `now`: the next frame of the grid while a
    // step or swing runs, none while nothing moves.
    std::optional<double> nextFrameAfter(double now) const;

    bool layersMade() const { return layersMade_; }
    double rotateValue() const { return rotateValue_; }
    double swingArmRotateValue() const { return swingArmRotateValue_; }
    bool needShowAnimation() const { return needShowAnimation_; }
    bool inRotating() const { return inRotating_; }
    bool inSwingArm() const { return inSwingArm_; }
    // The layers' own transforms (what shows without an animation).
    double recordTransform() const { return recordTransform_; }
    double armTransform() const { return armTransform_; }
    const std::optional<Animation>& recordAnimation() const { return recordAnimation_; }
    const std::optional<Animation>& armAnimation() const { return armAnimation_; }
    // Arm swings scheduled and not yet run or cancelled.
    size_t scheduledSwings() const;

  private:
    enum class Layer { Record, Arm };
    void addAnimation(Layer layer, double from, double to, double duration);
    // Removes the layer's animation; one still running reports its stop (not finished) later.
    void removeAnimations(Layer layer);
    void animationDidStop(uint64_t id, bool finished);
    void cancelScheduledSwings();
    static double angleOf(const std::optional<Animation>& animation, double transform, double now);

    bool layersMade_ = false;
    double rotateValue_ = 0;
    double swingArmRotateValue_ = 0;
    bool needShowAnimation_ = false;
    bool inRotating_ = false;
    bool inSwingArm_ = false;
    double recordTransform_ = 0;
    double armTransform_ = 0;
    std::optional<Animation> recordAnimation_;
    std::optional<Animation> armAnimation_;
    std::shared_ptr<dispatch::DelayedCall> recordEnd_;
    std::shared_ptr<dispatch::DelayedCall> armEnd_;
    std::vector<std::shared_ptr<dispatch::DelayedCall>> scheduledSwings_;
    std::shared_ptr<const Bytes> coverImage_;
    uint64_t nextAnimation_ = 1;
    Liveness liveness_;
};
