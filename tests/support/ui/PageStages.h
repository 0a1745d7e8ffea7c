// Stages of a whole-program run (a list of functions polled on the main loop, each until it
// returns true) that take a person's road through a page: they read the page with asynchronous
// script evaluation (the run's main loop never waits inside a stage) and act with real pointer
// and key input through the X server's test extension.
#pragma once

#include "support/ui/XTestPointer.h"

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

class WKJSWebView;

namespace testing_support {

class PageStages {
  public:
    using Stage = std::function<bool()>;
    // `view` gives the page's bridge web view while it exists (else null).
    explicit PageStages(std::function<WKJSWebView*()> view);

    // Until the value of `script` (as text; JSON.stringify it for other values) is `expected`.
    Stage until(const std::string& script, const std::string& expected);
    // Clicks `count` times, with `modifiers` held, the element `selector` once it is there
    // and in sight, once the double-click time of the click before has passed.
    Stage click(const std::string& selector, unsigned modifiers = 0, int count = 1);
    Stage doubleClick(const std::string& selector) { return click(selector, 0, 2); }
    Stage press(unsigned keysym, unsigned modifiers = 0);
    Stage type(const std::string& text);
    // Runs `script` in the page, without waiting for it.
    Stage run(const std::string& script);
    // Saves the page as build/screenshots/<name>.png.
    Stage shoot(const std::string& name);

  private:
    // A stage that runs `act` once the view exists; done when `act` says so.
    Stage withView(std::function<bool(WKJSWebView&)> act) const;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace testing_support
