#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using Object = NotificationCenter::Object;

// A gate one thread waits at until another opens it.
struct Gate {
    std::promise<void> reached;
    std::promise<void> opened;
    std::shared_future<void> openedFuture = opened.get_future().share();
    std::future<void> reachedFuture = reached.get_future();

    void arriveAndWait() {
        reached.set_value();
        openedFuture.wait();
    }
    bool waitReached() {
        return reachedFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    void open() { opened.set_value(); }
};

// A post from another thread has taken its list of observers and is held in an earlier
// observer; an observer removed now must not be called by that post.
TEST(NotificationCenter, ObserverRemovedWhileAPostIsInFlightIsNotCalled) {
    NotificationCenter center;
    Gate gate;
    std::atomic<int> laterCalls{0};
    auto first = center.addObserver("n", [&](const Object&) { gate.arriveAndWait(); });
    auto later = center.addObserver("n", [&](const Object&) { ++laterCalls; });

    std::thread poster([&] { center.post("n"); });
    ASSERT_TRUE(gate.waitReached());
    center.removeObserver(later);
    gate.open();
    poster.join();
    EXPECT_EQ(laterCalls, 0);

    center.removeObserver(first);
    center.post("n");
    EXPECT_EQ(laterCalls, 0);
}

// An observer running on another thread when it is removed: removal returns only after that call
// has finished.
TEST(NotificationCenter, RemoveObserverWaitsForTheCallRunningOnAnotherThread) {
    NotificationCenter center;
    Gate gate;
    std::atomic<bool> callFinished{false};
    auto token = center.addObserver("n", [&](const Object&) {
        gate.arriveAndWait();
        callFinished = true;
    });

    std::thread poster([&] { center.post("n"); });
    ASSERT_TRUE(gate.waitReached());
    std::atomic<bool> finishedWhenRemoved{false};
    auto removal = std::async(std::launch::async, [&] {
        center.removeObserver(token);
        finishedWhenRemoved = callFinished.load();
    });
    // Still waiting while the call is held.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    gate.open();
    removal.get();
    poster.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

// Removal from inside a call on the same thread does not wait on itself, and takes effect for
// the rest of the post.
TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringAPost) {
    NotificationCenter center;
    std::vector<std::string> calls;
    NotificationCenter::Token self = 0, other = 0;
    self = center.addObserver("n", [&](const Object&) {
        calls.push_back("self");
        center.removeObserver(self);
        center.removeObserver(other);
    });
    other = center.addObserver("n", [&](const Object&) { calls.push_back("other"); });
    center.addObserver("n", [&](const Object& object) {
        calls.push_back("kept");
        // A nested post on the same thread while this observer runs.
        if (object.is_null()) center.post("n", 1);
    });

    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "kept", "kept"}));
    center.removeObserver(12345);  // unknown tokens are ignored
}

}  // namespace
