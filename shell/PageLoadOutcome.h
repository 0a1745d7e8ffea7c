// How one load of a page ended, told apart the way the page hosts need it, and what a host does
// about it. A web view's load either finishes, fails after the page began to arrive (committed),
// fails before anything arrived (nothing answered on the port, the address was refused), is
// cancelled because another load replaced it, or runs out of time (stopped by its host). Only a
// finished load, a failure after commit and a load out of time count as the page's load: they
// run the kept load-finished callback, and the failures show the failure toast; a failure before
// commit and a replaced load do neither.
#pragma once

#include <cstdint>

enum class PageLoadOutcome {
    Finished,
    FailedAfterCommit,
    FailedBeforeCommit,
    Cancelled,
    TimedOut,
};

// Seconds a load of the page of `routeType` may take before its host stops it: the login page
// 30 s, every other page 60 s.
double pageLoadTimeout(uint64_t routeType);

struct PageLoadReaction {
    bool runFinishedBlock = false;
    bool showFailureToast = false;
    // The page is there and may be shown as loaded (zoom, readiness).
    bool pageLoaded = false;

    bool operator==(const PageLoadReaction&) const = default;
};

PageLoadReaction pageLoadReaction(PageLoadOutcome outcome);

// Follows one web view's load events and tells how each load ended when it finishes. Feed it the
// view's events in order: a load starts, may fail (in the phase it was in), then finishes.
class PageLoadTracker {
  public:
    void loadStarted();
    // The load failed: `afterCommit` when the page had begun to arrive, `cancelled` when another
    // load replaced it.
    void loadFailed(bool afterCommit, bool cancelled);
    // The load ended: how.
    PageLoadOutcome loadFinished();

  private:
    PageLoadOutcome outcome_ = PageLoadOutcome::Finished;
};
