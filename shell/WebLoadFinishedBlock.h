// The page hosts' load-finished callback: kept until the page has finished or failed loading,
// then run once, a fixed delay later, and dropped. Main thread only; timers go through the clock.
#pragma once

#include "platform/Dispatch.h"

#include <functional>
#include <memory>

class WebLoadFinishedBlock {
  public:
    explicit WebLoadFinishedBlock(double delaySeconds);
    ~WebLoadFinishedBlock();
    WebLoadFinishedBlock(const WebLoadFinishedBlock&) = delete;
    WebLoadFinishedBlock& operator=(const WebLoadFinishedBlock&) = delete;

    // Keeps `block` in place of an earlier one (nothing: none kept).
    void set(std::function<void()> block);
    bool isSet() const;
    // The page finished or failed loading: the block kept `delay` seconds from now runs then.
    void pageDidFinishOrFail();

  private:
    struct State {
        std::function<void()> block;
    };
    double delay_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    dispatch::DelayedCallSlot pending_;
};
