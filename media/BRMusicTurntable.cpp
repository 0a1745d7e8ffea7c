#include "media/BRMusicTurntable.h"

#include "platform/Dispatch.h"

#include <algorithm>

BRMusicTurntable::BRMusicTurntable() = default;

BRMusicTurntable::~BRMusicTurntable() {
    if (recordEnd_) recordEnd_->cancel();
    if (armEnd_) armEnd_->cancel();
    cancelScheduledSwings();
}

void BRMusicTurntable::createLayerOnCoverDeskView() {
    layersMade_ = true;
    startCoverRotation();
}

void BRMusicTurntable::startCoverRotation() {
    needShowAnimation_ = true;
    armTransform_ = 0;
    swingArmRotateValue_ = 0;
    removeAnimations(Layer::Arm);
    // Earlier scheduled swings stay scheduled; each returns at once while a swing runs.
    std::erase_if(scheduledSwings_, [](const auto& call) { return !call->isPending(); });
    scheduledSwings_.push_back(
        dispatch::after(kArmDelaySeconds, liveness_.guard([this] { makeSwingArmFlutter(); })));
    makeCoverRotation();
}

void BRMusicTurntable::makeCoverRotation() {
    if (inRotating_) return;
    inRotating_ = true;
    if (recordTransform_ != rotateValue_) recordTransform_ = rotateValue_;
    removeAnimations(Layer::Record);
    const double from = rotateValue_;
    rotateValue_ = from - kStepAngle;
    addAnimation(Layer::Record, from, rotateValue_, kStepSeconds);
}

void BRMusicTurntable::makeSwingArmFlutter() {
    if (inSwingArm_) return;
    inSwingArm_ = true;
    if (armTransform_ != swingArmRotateValue_) armTransform_ = swingArmRotateValue_;
    removeAnimations(Layer::Arm);
    const double from = swingArmRotateValue_;
    swingArmRotateValue_ = from < 0 ? kArmAngle : -kArmAngle;
    addAnimation(Layer::Arm, from, swingArmRotateValue_, kArmSeconds);
}

void BRMusicTurntable::stopCoverRotationWithRestoreDefaultState(bool restore) {
    cancelScheduledSwings();
    removeAnimations(Layer::Arm);
    needShowAnimation_ = false;
    inRotating_ = false;
    inSwingArm_ = false;
    armTransform_ = 0;
    if (restore) {
        rotateValue_ = 0;
        removeAnimations(Layer::Record);
    }
    if (motionChanged) motionChanged();
}

void BRMusicTurntable::addAnimation(Layer layer, double from, double to, double duration) {
    Animation animation{nextAnimation_++, from, to, dispatch::clock().now(), duration, false};
    const uint64_t id = animation.id;
    auto end = dispatch::after(duration, liveness_.guard([this, layer, id] {
        std::optional<Animation>& current =
            layer == Layer::Record ? recordAnimation_ : armAnimation_;
        if (current && current->id == id) current->finished = true;
        animationDidStop(id, true);
    }));
    if (layer == Layer::Record) {
        recordAnimation_ = animation;
        recordEnd_ = std::move(end);
    } else {
        armAnimation_ = animation;
        armEnd_ = std::move(end);
    }
    if (motionChanged) motionChanged();
}

void BRMusicTurntable::removeAnimations(Layer layer) {
    std::optional<Animation>& current = layer == Layer::Record ? recordAnimation_ : armAnimation_;
    std::shared_ptr<dispatch::DelayedCall>& end = layer == Layer::Record ? recordEnd_ : armEnd_;
    if (!current) return;
    const bool running = !current->finished;
    const uint64_t id = current->id;
    current.reset();
    if (end) end->cancel();
    end.reset();
    // A removed animation that had not ended reports its stop as the platform does: afterwards.
    if (running) dispatch::after(0, liveness_.guard([this, id] { animationDidStop(id, false); }));
}

void BRMusicTurntable::animationDidStop(uint64_t id, bool) {
    if (!needShowAnimation_) {
        cancelScheduledSwings();
        return;
    }
    if (recordAnimation_ && recordAnimation_->id == id) {
        inRotating_ = false;
        makeCoverRotation();
        return;
    }
    // The report of an animation taken away earlier, while the arm swings again already (two
    // animations removed together report one after the other, and the first report started
    // this swing): the swing's own end goes on. Starting the next one here would take this one
    // away, whose report would take the next one away, and so on at no delay, for ever.
    if (armAnimation_ && armAnimation_->id != id && !armAnimation_->finished) return;
    inSwingArm_ = false;
    makeSwingArmFlutter();
}

void BRMusicTurntable::cancelScheduledSwings() {
    for (const auto& call : scheduledSwings_) call->cancel();
    scheduledSwings_.clear();
}

size_t BRMusicTurntable::scheduledSwings() const {
    return static_cast<size_t>(std::count_if(scheduledSwings_.begin(), scheduledSwings_.end(),
                                             [](const auto& call) { return call->isPending(); }));
}

void BRMusicTurntable::setCoverImage(std::shared_ptr<const Bytes> data) {
    coverImage_ = std::move(data);
    if (coverChanged) coverChanged();
}

double BRMusicTurntable::angleOf(const std::optional<Animation>& animation, double transform,
                                 double now) {
    if (!animation) return transform;
    if (animation->finished || animation->duration <= 0) return animation->to;
    const double progress = std::clamp((now - animation->start) / animation->duration, 0.0, 1.0);
    return animation->from + (animation->to - animation->from) * progress;
}

double BRMusicTurntable::recordAngleAt(double now) const {
    return angleOf(recordAnimation_, recordTransform_, now);
}

double BRMusicTurntable::armAngleAt(double now) const {
    return angleOf(armAnimation_, armTransform_, now);
}

std::optional<double> BRMusicTurntable::nextFrameAfter(double now) const {
    if (!animating()) return std::nullopt;
    // The slack keeps a frame that lands on a grid point from asking for that point again.
    return (std::floor(now / kFrameSeconds + 1e-6) + 1) * kFrameSeconds;
}

bool BRMusicTurntable::animating() const {
    return (recordAnimation_ && !recordAnimation_->finished) ||
           (armAnimation_ && !armAnimation_->finished);
}
