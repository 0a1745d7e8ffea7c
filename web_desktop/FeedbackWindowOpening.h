// Opening the feedback window from a sign-in page (the login page, the login guide): an open
// window comes to the front with its uploads as they are; otherwise the uploads left over from
// an earlier feedback page go first, then the window opens.
#pragma once

#include <functional>

class FeedbackWindowOpening {
  public:
    FeedbackWindowOpening() = delete;

    // Opens or raises the window, then calls `opened` on the main thread.
    static void open(std::function<void()> opened);
};
