// How a page host reads a web view's load events: a failure before the page began to arrive does
// nothing, a failure after it shows the toast and still runs the load-finished callback, and a
// load that another load replaced counts for nothing; one stopped for taking too long fails.
#include "shell/PageLoadOutcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Outcome = PageLoadOutcome;

// One load's events as the web view reports them: 'S' started, 'B' failed before commit, 'A'
// failed after commit, 'C' cancelled, 'F' finished. Returns the outcomes of the finishes.
std::vector<Outcome> replay(const std::string& events) {
    PageLoadTracker tracker;
    std::vector<Outcome> outcomes;
    for (char event : events) {
        switch (event) {
            case 'S':
                tracker.loadStarted();
                break;
            case 'B':
                tracker.loadFailed(false, false);
                break;
            case 'A':
                tracker.loadFailed(true, false);
                break;
            case 'C':
                tracker.loadFailed(false, true);
                break;
            case 'F':
                outcomes.push_back(tracker.loadFinished());
                break;
        }
    }
    return outcomes;
}

TEST(PageLoadTracker, EventSequences) {
    struct Case {
        const char* name;
        const char* events;
        std::vector<Outcome> outcomes;
    };
    const std::vector<Case> cases = {
        {"loads", "SF", {Outcome::Finished}},
        {"nothing answered", "SBF", {Outcome::FailedBeforeCommit}},
        {"broke off after arriving", "SAF", {Outcome::FailedAfterCommit}},
        {"replaced by a reload", "SCF", {Outcome::Cancelled}},
        {"cancelled after commit", "SACF", {Outcome::Cancelled}},
        // Each load starts clean: an earlier failure does not stick to the next load.
        {"failure then a good reload", "SBFSF", {Outcome::FailedBeforeCommit, Outcome::Finished}},
        {"after-commit failure then a good reload",
         "SAFSF",
         {Outcome::FailedAfterCommit, Outcome::Finished}},
        {"good load then a failing one", "SFSBF", {Outcome::Finished, Outcome::FailedBeforeCommit}},
        {"a finish without its own start",
         "SBFF",
         {Outcome::FailedBeforeCommit, Outcome::Finished}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replay(c.events), c.outcomes);
    }
}

TEST(PageLoadReaction, DecisionTable) {
    struct Case {
        Outcome outcome;
        bool runFinishedBlock;
        bool showFailureToast;
        bool pageLoaded;
    };
    const std::vector<Case> cases = {
        {Outcome::Finished, true, false, true},
        {Outcome::FailedAfterCommit, true, true, false},
        {Outcome::FailedBeforeCommit, false, false, false},
        {Outcome::Cancelled, false, false, false},
        // A load stopped for taking too long takes the failure road.
        {Outcome::TimedOut, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        const PageLoadReaction reaction = pageLoadReaction(c.outcome);
        EXPECT_EQ(reaction.runFinishedBlock, c.runFinishedBlock);
        EXPECT_EQ(reaction.showFailureToast, c.showFailureToast);
        EXPECT_EQ(reaction.pageLoaded, c.pageLoaded);
    }
}

}  // namespace
