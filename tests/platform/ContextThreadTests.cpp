/*
 * Runs a worker thread through its whole life: set-up, a loop on its own GLib context, then
 * tear-down, with the callbacks given to start run on the worker itself. Work is posted, delayed
 * or run synchronously in between. Results are read after a future, join or stop has made the
 * worker's writes visible.
 */
#include "platform/ContextThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

TEST(ContextThread, RunsPostedTasksInOrderOnItsOwnContext) {
    ContextThread worker("worker");
    std::atomic<bool> tornDown{false};
    worker.start([] { return true; }, [&] { tornDown = true; });
    std::vector<int> order;
    std::promise<bool> done;
    // Only the worker touches the vector while these run, so it needs no lock.
    for (int i = 0; i < 5; ++i) worker.post([&order, i] { order.push_back(i); });
    worker.post([&] {
        done.set_value(g_main_context_get_thread_default() == worker.context() &&
                       !g_main_context_is_owner(g_main_context_default()));
    });
    EXPECT_TRUE(done.get_future().get());
    std::promise<void> fired;
    // This gives up only the caller's reference; the context keeps its own until the timer has
    // fired.
    g_source_unref(worker.later(0.01, [&] { fired.set_value(); }));
    fired.get_future().get();
    worker.stop();
    EXPECT_TRUE(tornDown);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ContextThread, FailedSetUpSkipsTheLoopButTearsDown) {
    ContextThread worker("worker");
    std::atomic<bool> tornDown{false};
    worker.start([] { return false; }, [&] { tornDown = true; });
    worker.join();  // ends without anyone quitting the loop
    EXPECT_TRUE(tornDown);
    worker.stop();  // harmless afterwards
}

TEST(ContextThread, KnowsItsOwnThreadFromTheFirstMomentToTheLast) {
    ContextThread worker("worker");
    std::atomic<bool> inSetUp{false};
    std::atomic<bool> syncInline{false};
    std::atomic<bool> inTearDown{false};
    worker.start(
        [&] {
            inSetUp = worker.isCurrent();
            // Runs at once: posting it would wait on a loop that has not started yet.
            worker.sync([&] { syncInline = true; });
            return true;
        },
        [&] { inTearDown = worker.isCurrent(); });
    // Stop returns only after tear-down has run, so the flags below are final.
    worker.stop();
    EXPECT_TRUE(inSetUp);
    EXPECT_TRUE(syncInline);
    EXPECT_TRUE(inTearDown);
    EXPECT_FALSE(worker.isCurrent());
}
