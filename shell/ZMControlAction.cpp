#include "shell/ZMControlAction.h"

bool ZMControlAction::sendLater() {
    if (!isReady()) return false;
    // Captures copies, so a later setAction or setTarget leaves the pending send unchanged.
    pending_.schedule(kSendDelay, [target = target_, action = action_] {
        if (!target.expired()) action();
    });
    return true;
}

bool ZMControlAction::sendNow() {
    if (!isReady()) return false;
    // The copy survives the action replacing itself through setAction.
    std::function<void()> action = action_;
    action();
    return true;
}
