// The internet reachability monitor: when flags count as reachable, when an evaluation posts, and
// what happens when the system refuses.
#include "platform/NotificationCenter.h"
#include "services/KTReachabilityMonitor.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

namespace {

using namespace reachability_flag;
using testing_support::FakeNetworkEnvironment;
using testing_support::waitFor;

constexpr char kName[] = "TestInternetChanged";

void drainMainContext() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(ReachabilityMonitor, ReachableFromFlags) {
    struct Row {
        uint32_t flags;
        bool reachable;
    } rows[] = {
        {0, false},
        {kConnectionRequired | kConnectionOnTraffic, false},  // never without Reachable
        {kReachable, true},
        {kReachable | kTransientConnection, true},
        {kReachable | kConnectionRequired, false},
        {kReachable | kConnectionRequired | kConnectionOnTraffic, true},
        {kReachable | kConnectionRequired | kConnectionOnDemand, true},
        {kReachable | kConnectionRequired | kConnectionOnTraffic | kInterventionRequired, false},
        {kReachable | kConnectionRequired | kConnectionOnDemand | kInterventionRequired, false},
        {kReachable | kInterventionRequired, true},  // no connection needed at all
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "flags=0x" << std::hex << row.flags);
        EXPECT_EQ(KTReachabilityMonitor::isReachableWithFlags(row.flags), row.reachable);
    }
}

TEST(ReachabilityMonitor, NoMonitorWhenTheSystemRefuses) {
    EXPECT_EQ(KTReachabilityMonitor::reachabilityToInternet(nullptr), nullptr);

    auto refusesWatch = std::make_shared<FakeNetworkEnvironment>();
    refusesWatch->refuseWatch = true;
    EXPECT_EQ(KTReachabilityMonitor::reachabilityToInternet(refusesWatch), nullptr);

    auto noFlags = std::make_shared<FakeNetworkEnvironment>();
    noFlags->setFlagsValue(std::nullopt);
    EXPECT_EQ(KTReachabilityMonitor::reachabilityToInternet(noFlags), nullptr);
}

class ReachabilityMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        environment_->setFlagsValue(kReachable);
        environment_->setInterfaces(
            std::vector<NetworkInterfaceAddress>{{"eth0", true, 0x1003, "172.20.3.255"}});
        token_ = NotificationCenter::defaultCenter().addObserver(kName, [this](const auto&) {
            ++posts_;
            onMainThread_ = onMainThread_ && dispatch::isMainThread();
            // Observers may read the monitor while the evaluation holds its lock.
            seenReachable_ = monitor_->reachable();
        });
        monitor_ = KTReachabilityMonitor::reachabilityToInternet(environment_);
        ASSERT_NE(monitor_, nullptr);
        monitor_->setNotificationName(kName);
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(token_); }

    // Delivers a flags change and runs the main context until the monitor has evaluated it.
    void deliver(uint32_t flags) {
        int before = environment_->deliveries();
        environment_->changeFlags(flags);
        ASSERT_TRUE(waitFor([&] { return environment_->deliveries() == before + 1; }));
    }

    std::shared_ptr<FakeNetworkEnvironment> environment_ =
        std::make_shared<FakeNetworkEnvironment>();
    std::shared_ptr<KTReachabilityMonitor> monitor_;
    NotificationCenter::Token token_ = 0;
    int posts_ = 0;
    bool onMainThread_ = true;
    bool seenReachable_ = false;
};

TEST_F(ReachabilityMonitorTest, FirstEvaluationIsQueuedOnTheMainContextAndPosts) {
    EXPECT_FALSE(monitor_->initialized());
    EXPECT_EQ(posts_, 0);
    ASSERT_TRUE(waitFor([&] { return posts_ == 1; }));
    EXPECT_TRUE(onMainThread_);
    EXPECT_TRUE(monitor_->initialized());
    EXPECT_TRUE(monitor_->reachable());
    EXPECT_TRUE(seenReachable_);
    EXPECT_EQ(monitor_->flags(), kReachable);
    EXPECT_EQ(monitor_->ipAddress(), "172.20.3.255");
}

TEST_F(ReachabilityMonitorTest, PostsOnlyWhenFlagsOrIdentityChange) {
    ASSERT_TRUE(waitFor([&] { return posts_ == 1; }));

    deliver(kReachable);  // nothing new
    EXPECT_EQ(posts_, 1);

    deliver(0);  // flags changed
    EXPECT_EQ(posts_, 2);
    EXPECT_FALSE(monitor_->reachable());

    environment_->setInterfaces(
        std::vector<NetworkInterfaceAddress>{{"wlan0", true, 0x1003, "10.9.9.255"}});
    deliver(0);  // same flags, another network
    EXPECT_EQ(posts_, 3);
    EXPECT_EQ(monitor_->ipAddress(), "10.9.9.255");

    deliver(0);
    EXPECT_EQ(posts_, 3);
}

// An observer that waits for another thread to read the monitor (as the network watch does in
// its background decision) is told after the evaluation let go of the monitor, so it does not
// wait forever.
TEST_F(ReachabilityMonitorTest, ObserversMayWaitForOtherThreadsReadingTheMonitor) {
    ASSERT_TRUE(waitFor([&] { return posts_ == 1; }));
    bool readElsewhere = true;
    auto token = NotificationCenter::defaultCenter().addObserver(kName, [&](const auto&) {
        dispatch::runAndWait([](dispatch::Task task) { dispatch::background(std::move(task)); },
                             [&] { readElsewhere = monitor_->reachable(); });
    });
    deliver(0);
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posts_, 2);
    EXPECT_FALSE(readElsewhere);
}

TEST_F(ReachabilityMonitorTest, ADestroyedMonitorNeitherEvaluatesNorPosts) {
    monitor_.reset();  // before its first evaluation ran
    environment_->changeFlags(0);
    ASSERT_TRUE(waitFor([&] { return environment_->deliveries() == 1; }));
    drainMainContext();
    EXPECT_EQ(posts_, 0);
}

}  // namespace
