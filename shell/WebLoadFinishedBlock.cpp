/*
 * Pairs one stored callback with one delayed call. The callback is looked up when the delay ends,
 * so one set during the delay is the one that runs.
 */
#include "shell/WebLoadFinishedBlock.h"

WebLoadFinishedBlock::WebLoadFinishedBlock(double delaySeconds) : delay_(delaySeconds) {}

WebLoadFinishedBlock::~WebLoadFinishedBlock() {
    pending_.cancel();
}

void WebLoadFinishedBlock::set(std::function<void()> block) {
    state_->block = std::move(block);
}

bool WebLoadFinishedBlock::isSet() const {
    return static_cast<bool>(state_->block);
}

void WebLoadFinishedBlock::pageDidFinishOrFail() {
    std::weak_ptr<State> weakState = state_;
    pending_.schedule(delay_, [weakState] {
        auto state = weakState.lock();
        if (!state || !state->block) return;
        auto block = std::move(state->block);
        // Emptied before the call, so the block can set a successor without losing it.
        state->block = nullptr;
        block();
    });
}
