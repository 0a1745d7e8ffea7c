// The edit keys of the web views: Ctrl+X, Ctrl+C, Ctrl+V and Ctrl+A become the cut, copy, paste
// and select-all actions. Cut and paste run 0.1 s after their key, through the program clock, and
// a new press replaces a pending one, so a burst of presses cuts or pastes once.
#pragma once

#include "platform/Dispatch.h"

#include <functional>

class ZMWebViewEditKeys {
  public:
    enum class Action { Cut, Copy, Paste, SelectAll };

    static constexpr double kDelayedActionSeconds = 0.1;

    explicit ZMWebViewEditKeys(std::function<void(Action)> perform);
    ZMWebViewEditKeys(const ZMWebViewEditKeys&) = delete;
    ZMWebViewEditKeys& operator=(const ZMWebViewEditKeys&) = delete;

    // A key press: `key` is the key's character ignoring modifiers (lower case). True when it
    // was one of the edit keys with Ctrl and has been handled here.
    bool performKeyEquivalent(char key, bool control);

  private:
    std::function<void(Action)> perform_;
    // Declared last: destroyed first, so no delayed action outlives `perform_`.
    dispatch::DelayedCallSlot cut_;
    dispatch::DelayedCallSlot paste_;
};
