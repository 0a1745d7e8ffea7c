/*
 * Reduces a load's events to one outcome, and an outcome to what the host does. The tracker
 * presumes success and lets a failure overwrite that, so the closing finish event reports the
 * failure. It does not produce TimedOut itself; that value reaches pageLoadReaction from
 * elsewhere.
 */
#include "shell/PageLoadOutcome.h"

PageLoadReaction pageLoadReaction(PageLoadOutcome outcome) {
    switch (outcome) {
        case PageLoadOutcome::Finished:
            return {.runFinishedBlock = true, .showFailureToast = false, .pageLoaded = true};
        case PageLoadOutcome::FailedAfterCommit:
        case PageLoadOutcome::TimedOut:
            return {.runFinishedBlock = true, .showFailureToast = true, .pageLoaded = false};
        case PageLoadOutcome::FailedBeforeCommit:
        case PageLoadOutcome::Cancelled:
            break;
    }
    return {};
}

double pageLoadTimeout(uint64_t routeType) {
    constexpr uint64_t kLoginRoute = 0;
    return routeType == kLoginRoute ? 30.0 : 60.0;
}

// Also drops a failure left by a load whose finish was not reported.
void PageLoadTracker::loadStarted() {
    outcome_ = PageLoadOutcome::Finished;
}

void PageLoadTracker::loadFailed(bool afterCommit, bool cancelled) {
    // Cancellation outranks the phase: afterCommit is then ignored.
    if (cancelled) {
        outcome_ = PageLoadOutcome::Cancelled;
    } else {
        outcome_ =
            afterCommit ? PageLoadOutcome::FailedAfterCommit : PageLoadOutcome::FailedBeforeCommit;
    }
}

PageLoadOutcome PageLoadTracker::loadFinished() {
    const PageLoadOutcome outcome = outcome_;
    // A finish without a start of its own (a reload of the same page) starts clean.
    outcome_ = PageLoadOutcome::Finished;
    return outcome;
}
