// The page hosts' toast: one short dark message at a time near the bottom of a view. A request
// while one shows is dropped, not queued. Shown for 2 s, then faded out over 0.25 s and removed.
// Requests from any thread are handed whole to the main thread. Timers go through the clock.
#pragma once

#include "platform/Dispatch.h"

#include <functional>
#include <memory>
#include <string>

// Size of the toast's text box for a message of the given one-line size (points): wrapped at
// 260 wide, as high as the line height times the number of 260-wide pieces; otherwise the
// message's size rounded up to whole points. The container is 20 wider and 10 higher.
struct ToastBox {
    static constexpr double kWrapWidth = 260.0;
    static constexpr double kHorizontalPadding = 20.0;
    static constexpr double kVerticalPadding = 10.0;
    double width = 0;
    double height = 0;
    static ToastBox forText(double textWidth, double textHeight);
    double containerWidth() const { return width + kHorizontalPadding; }
    double containerHeight() const { return height + kVerticalPadding; }
};

// What draws the toast (the toolkit layer). Main thread only.
class ToastPresenter {
  public:
    virtual ~ToastPresenter() = default;
    virtual void showToast(const std::string& message, double offsetFromBottom) = 0;
    // Opacity from 1 down to 0 over the fade.
    virtual void setToastOpacity(double opacity) = 0;
    virtual void removeToast() = 0;
};

class ToastScheduler {
  public:
    static constexpr double kShownSeconds = 2.0;
    static constexpr double kFadeSeconds = 0.25;
    static constexpr int kFadeSteps = 10;

    explicit ToastScheduler(ToastPresenter* presenter);
    ~ToastScheduler();
    ToastScheduler(const ToastScheduler&) = delete;
    ToastScheduler& operator=(const ToastScheduler&) = delete;

    // Any thread.
    void showToastWithMessage(const std::string& message, double offsetFromBottom);
    bool isShowing() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};
