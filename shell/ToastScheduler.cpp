/*
 * Sizes toasts and runs each one's life as a series of timers set up front when it is shown.
 * Requests and timers hold the shared state weakly, so one that outlives the scheduler finds
 * nothing and returns.
 */
#include "shell/ToastScheduler.h"

#include <cmath>
#include <vector>

ToastBox ToastBox::forText(double textWidth, double textHeight) {
    ToastBox box;
    if (textWidth > kWrapWidth) {
        box.width = kWrapWidth;
        box.height = textHeight * std::ceil(textWidth / kWrapWidth);
    } else {
        box.width = std::ceil(textWidth);
        box.height = std::ceil(textHeight);
    }
    return box;
}

struct ToastScheduler::State {
    // Borrowed, not owned; null once the scheduler is being destroyed.
    ToastPresenter* presenter = nullptr;
    bool showing = false;
    std::vector<std::shared_ptr<dispatch::DelayedCall>> timers;
};

ToastScheduler::ToastScheduler(ToastPresenter* presenter) : state_(std::make_shared<State>()) {
    state_->presenter = presenter;
}

ToastScheduler::~ToastScheduler() {
    for (auto& timer : state_->timers) timer->cancel();
    state_->presenter = nullptr;
}

bool ToastScheduler::isShowing() const {
    return state_->showing;
}

void ToastScheduler::showToastWithMessage(const std::string& message, double offsetFromBottom) {
    std::weak_ptr<State> weakState = state_;
    // Always through the main context, so the test for a shown toast runs there too.
    auto handle = [weakState, message, offsetFromBottom] {
        auto state = weakState.lock();
        if (!state || !state->presenter || state->showing) return;
        state->showing = true;
        // The previous toast's handles are spent, since showing drops only at its last step.
        state->timers.clear();
        state->presenter->showToast(message, offsetFromBottom);
        for (int step = 1; step <= kFadeSteps; ++step) {
            // Steps are 25 ms apart: step 1 at 2.025 s sets opacity 0.9, step 10 at 2.25 s sets 0
            // and removes the toast.
            const double at = kShownSeconds + kFadeSeconds * step / kFadeSteps;
            state->timers.push_back(dispatch::after(at, [weakState, step] {
                auto live = weakState.lock();
                if (!live || !live->presenter) return;
                live->presenter->setToastOpacity(1.0 - static_cast<double>(step) / kFadeSteps);
                if (step == kFadeSteps) {
                    live->presenter->removeToast();
                    live->showing = false;
                }
            }));
        }
    };
    if (dispatch::isMainThread()) {
        handle();
    } else {
        dispatch::main(handle);
    }
}
