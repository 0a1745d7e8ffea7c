/*
 * Covers delayed calls, posting to the main thread, the serial queue and the background pool.
 * Timers run on one of two clocks: inside a manual clock scope they wait for advance, otherwise
 * they need the main context to turn, which waitFor and spinFor do. Tests with the manual clock
 * therefore create the scope before scheduling anything.
 */
#include "platform/Dispatch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using testing_support::ManualClockScope;
using testing_support::waitFor;

namespace {

TEST(Dispatch, CancelledAndRescheduledDelayedCallLeavesOnePending) {
    ManualClockScope scope;
    int fired = 0;
    dispatch::DelayedCallSlot slot;
    // Each callback adds a different amount, so the total tells which ones ran: 100 means the
    // third alone.
    slot.schedule(3.0, [&] { fired += 1; });
    slot.cancel();
    slot.schedule(3.0, [&] { fired += 10; });
    slot.schedule(3.0, [&] { fired += 100; });  // replaces the one before
    EXPECT_EQ(scope.clock().pendingCount(), 1u);
    scope.advance(2.9);
    EXPECT_EQ(fired, 0);
    // Reaching the due time exactly, 2.9 + 0.1 = 3.0, is enough to fire.
    scope.advance(0.1);
    EXPECT_EQ(fired, 100);
    EXPECT_FALSE(slot.isPending());
    EXPECT_EQ(scope.clock().pendingCount(), 0u);
}

TEST(Dispatch, ManualClockFiresTimersInOrder) {
    ManualClockScope scope;
    std::vector<std::string> order;
    dispatch::after(2.0, [&] { order.push_back("b"); });
    dispatch::after(1.0, [&] { order.push_back("a"); });
    dispatch::after(2.0, [&] { order.push_back("c"); });  // same due time: in scheduling order
    dispatch::after(1.5, [&] {
        order.push_back("nested");
        dispatch::after(0.2, [&] { order.push_back("inner"); });  // due at 1.7
    });
    auto cancelled = dispatch::after(1.2, [&] { order.push_back("never"); });
    cancelled->cancel();
    // One jump still steps through each due time: the nested callback runs with the clock at 1.5,
    // so its 0.2 delay lands at 1.7, before the timers due at 2.0. Counting from the end of the
    // jump would make it 5.2 and lose it.
    scope.advance(5.0);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "nested", "inner", "b", "c"}));
    EXPECT_DOUBLE_EQ(scope.clock().now(), 5.0);
}

TEST(Dispatch, WorkPostedFromWorkerRunsOnMainContext) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    ASSERT_TRUE(dispatch::isMainThread());
    std::thread worker([&] {
        EXPECT_FALSE(dispatch::isMainThread());
        dispatch::main([&] {
            ranOnMain = dispatch::isMainThread();
            done = true;
        });
    });
    worker.join();
    // The main thread was blocked in join and has not turned its loop yet, so the work can only be
    // waiting.
    EXPECT_FALSE(done.load()) << "posting never runs the work inline";
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain.load());
}

TEST(Dispatch, SystemClockTimersRunOnMainContextAndCancel) {
    std::atomic<int> fired{0};
    auto kept = dispatch::after(0.02, [&] { fired += 1; });
    std::shared_ptr<dispatch::DelayedCall> dropped;
    std::thread worker([&] { dropped = dispatch::after(0.01, [&] { fired += 100; }); });
    worker.join();
    dropped->cancel();
    ASSERT_TRUE(waitFor([&] { return fired.load() >= 1; }));
    // The cancelled timer was due first; this extra time would let it show up as 100 or more.
    testing_support::spinFor(0.05);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_FALSE(kept->isPending());
}

TEST(Dispatch, SystemClockDelayLongerThanATimeoutHoldsNeverFiresEarly) {
    std::atomic<int> fired{0};
    // 2^32 + 1 milliseconds do not fit a GLib timeout; cut to 32 bits they would be 1 ms.
    auto call = dispatch::after(4294967.297, [&] { fired += 1; });
    testing_support::spinFor(0.05);
    EXPECT_EQ(fired.load(), 0);
    EXPECT_TRUE(call->isPending());
    call->cancel();
}

TEST(Dispatch, SerialQueueRunsInOrderOnOneThread) {
    // Declared outside the block so that it outlives the queue, whose destructor may still run
    // tasks that write to it.
    std::vector<int> seen;
    std::thread::id first;
    bool sameThread = true;
    {
        dispatch::SerialQueue queue("test.serial");
        for (int i = 0; i < 100; ++i) {
            queue.async([&, i] {
                if (i == 0) first = std::this_thread::get_id();
                sameThread = sameThread && std::this_thread::get_id() == first;
                seen.push_back(i);
            });
        }
        int fromSync = 0;
        // Waits its turn behind the 100 queued tasks, so it sees all of them done.
        queue.sync([&] { fromSync = static_cast<int>(seen.size()); });
        EXPECT_EQ(fromSync, 100);
    }  // the destructor drains the queue
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(sameThread);
}

TEST(Dispatch, BackgroundPoolRunsOffTheMainThread) {
    std::atomic<int> count{0};
    std::atomic<bool> anyOnMain{false};
    for (int i = 0; i < 32; ++i) {
        dispatch::background([&] {
            if (dispatch::isMainThread()) anyOnMain = true;
            // Counted last, so once the count reaches 32 each task has already recorded its
            // thread.
            count++;
        });
    }
    ASSERT_TRUE(waitFor([&] { return count.load() == 32; }));
    EXPECT_FALSE(anyOnMain.load());
}

}  // namespace
