// The target-action of the players' custom controls: an action sent to a target that may go away
// (its liveness token), either at once or 0.1 s later through a cancellable delayed call on the
// program clock, a pending send being replaced by the next, so that quick repeated clicks send
// once.
//
// Main thread only.
#pragma once

#include "platform/Dispatch.h"
#include "platform/Liveness.h"

#include <functional>

class ZMControlAction {
  public:
    static constexpr double kSendDelay = 0.1;

    void setTarget(Liveness::Token target) { target_ = std::move(target); }
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    const std::function<void()>& action() const { return action_; }

    // A target was set and still lives, and an action was set.
    bool isReady() const { return action_ && !target_.expired(); }

    // Cancels a pending send and sends kSendDelay later; false (nothing scheduled) when the
    // action is not ready. The send is dropped when the target is gone by then.
    bool sendLater();
    // Sends at once; false when the action is not ready.
    bool sendNow();
    void cancel() { pending_.cancel(); }
    bool isPending() const { return pending_.isPending(); }

  private:
    Liveness::Token target_;
    std::function<void()> action_;
    dispatch::DelayedCallSlot pending_;
};
