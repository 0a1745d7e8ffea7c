// The device manager's network watch on a scripted network and a manual clock: when the program
// is told that the network changed, and from which thread.
#include "platform/NotificationCenter.h"
#include "services/KTReachabilityMonitor.h"
#include "services/ServiceStartup.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMNotificationNames.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace reachability_flag;
using testing_support::FakeNetworkEnvironment;
using testing_support::ManualClockScope;
using testing_support::waitFor;

const std::vector<NetworkInterfaceAddress> kOneNetwork = {{"lo", true, 0x49, std::nullopt},
                                                          {"eth0", true, 0x1003, "172.20.3.255"}};

void drainMainContext() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class NetworkWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        environment_->setInterfaces(kOneNetwork);
        networkToken_ = NotificationCenter::defaultCenter().addObserver(
            OVNetworkChangedNotificationKey, [this](const NotificationCenter::Object&) {
                if (dispatch::isMainThread()) ++postsOnMain_;
                ++posts_;
            });
        internetToken_ = NotificationCenter::defaultCenter().addObserver(
            ZMMacInternetChangedNotificationName,
            [this](const NotificationCenter::Object&) { ++internetChanges_; });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(networkToken_);
        NotificationCenter::defaultCenter().removeObserver(internetToken_);
    }

    // Makes the manager on the scripted network, as the first caller in the process does.
    ZMDeviceManager& start(uint32_t flags) {
        environment_->setFlagsValue(flags);
        NetworkEnvironment::setShared(environment_);
        return ZMDeviceManager::shareDeviceManager();
    }

    // Runs the main context until `n` network-change decisions have finished and what they
    // queued on the main context has run.
    void settle(uint64_t n) {
        ASSERT_TRUE(waitFor([&] {
            return ZMDeviceManager::shareDeviceManager().networkDecisionCountForTesting() >= n;
        }));
        EXPECT_EQ(ZMDeviceManager::shareDeviceManager().networkDecisionCountForTesting(), n);
        drainMainContext();
    }

    size_t pendingReports() { return clock_.clock().pendingCount(); }

    ManualClockScope clock_;
    std::shared_ptr<FakeNetworkEnvironment> environment_ =
        std::make_shared<FakeNetworkEnvironment>();
    std::atomic<int> posts_{0};
    std::atomic<int> postsOnMain_{0};
    int internetChanges_ = 0;
    NotificationCenter::Token networkToken_ = 0;
    NotificationCenter::Token internetToken_ = 0;
};

TEST_F(NetworkWatchTest, FirstEvaluationPostsFromABackgroundThread) {
    ZMDeviceManager& manager = start(kReachable);
    ASSERT_NE(manager.internetHostReach(), nullptr);
    EXPECT_EQ(manager.internetHostReach()->notificationName(),
              "ZMMacInternetChangedNotificationName");
    EXPECT_EQ(manager.networkStatus(), 0);  // until the first evaluation

    ASSERT_TRUE(waitFor([&] { return posts_ == 1; }));
    settle(1);
    EXPECT_EQ(posts_, 1);
    EXPECT_EQ(postsOnMain_, 0);
    EXPECT_EQ(manager.networkStatus(), 3);
    EXPECT_EQ(manager.acquireNetworkStatus(), 3);
    EXPECT_EQ(pendingReports(), 0u);
}

TEST_F(NetworkWatchTest, NoNetworkAtStartIsReportedThreeSecondsLater) {
    ZMDeviceManager& manager = start(0);
    manager.setNowGatewayIp("172.20.3.1");
    settle(1);
    EXPECT_EQ(manager.networkStatus(), 1);
    ASSERT_EQ(pendingReports(), 1u);

    clock_.advance(2.9);
    drainMainContext();
    EXPECT_EQ(posts_, 0);
    clock_.advance(0.1);
    ASSERT_TRUE(waitFor([&] { return posts_ == 1; }));
    EXPECT_EQ(postsOnMain_, 0);
    EXPECT_EQ(manager.nowGatewayIp(), "");
}

TEST_F(NetworkWatchTest, LossIsReportedOnceThreeSecondsLater) {
    ZMDeviceManager& manager = start(kReachable);
    settle(1);
    ASSERT_EQ(posts_, 1);

    environment_->changeFlags(0);
    settle(2);
    EXPECT_EQ(manager.networkStatus(), 1);
    EXPECT_EQ(posts_, 1);
    ASSERT_EQ(pendingReports(), 1u);

    clock_.advance(3.0);
    ASSERT_TRUE(waitFor([&] { return posts_ == 2; }));
    clock_.advance(30.0);
    drainMainContext();
    EXPECT_EQ(posts_, 2);
    EXPECT_EQ(postsOnMain_, 0);
}

TEST_F(NetworkWatchTest, ReturnWithinThreeSecondsCancelsTheReport) {
    ZMDeviceManager& manager = start(kReachable);
    settle(1);

    environment_->changeFlags(0);
    settle(2);
    ASSERT_EQ(pendingReports(), 1u);
    clock_.advance(2.0);

    environment_->changeFlags(kReachable);
    ASSERT_TRUE(waitFor([&] { return posts_ == 2; }));  // the return is reported at once
    settle(3);
    EXPECT_EQ(pendingReports(), 0u);
    EXPECT_EQ(manager.networkStatus(), 3);

    clock_.advance(10.0);
    drainMainContext();
    EXPECT_EQ(posts_, 2);
}

TEST_F(NetworkWatchTest, TwoLossesTwoSecondsApartGiveOneReportAfterTheSecond) {
    start(kReachable);
    settle(1);

    environment_->changeFlags(0);
    settle(2);
    clock_.advance(2.0);
    // Still no internet, but the flags changed: a second loss.
    environment_->changeFlags(kConnectionRequired);
    settle(3);
    ASSERT_EQ(internetChanges_, 3);
    ASSERT_EQ(pendingReports(), 1u);

    clock_.advance(2.9);  // past the first loss's 3 s
    drainMainContext();
    EXPECT_EQ(posts_, 1);
    clock_.advance(0.1);  // 3 s after the second
    ASSERT_TRUE(waitFor([&] { return posts_ == 2; }));
    clock_.advance(10.0);
    drainMainContext();
    EXPECT_EQ(posts_, 2);
}

TEST_F(NetworkWatchTest, SameFlagsAndIdentityPostNothing) {
    start(kReachable);
    settle(1);

    environment_->changeFlags(kReachable);
    ASSERT_TRUE(waitFor([&] { return environment_->deliveries() == 1; }));
    drainMainContext();
    EXPECT_EQ(internetChanges_, 1);
    EXPECT_EQ(ZMDeviceManager::shareDeviceManager().networkDecisionCountForTesting(), 1u);
    EXPECT_EQ(posts_, 1);

    // Same flags on another network is a change.
    environment_->setInterfaces(
        std::vector<NetworkInterfaceAddress>{{"wlan0", true, 0x1003, "10.9.9.255"}});
    environment_->changeFlags(kReachable);
    settle(2);
    EXPECT_EQ(posts_, 2);
}

TEST_F(NetworkWatchTest, ReachableWithoutIdentityPostsNothing) {
    environment_->setInterfaces(
        std::vector<NetworkInterfaceAddress>{{"lo", true, 0x49, std::nullopt}});
    environment_->setRouteTable(std::string("Iface\tDestination\tGateway \tFlags\n"));
    ZMDeviceManager& manager = start(kReachable);
    settle(1);
    EXPECT_EQ(internetChanges_, 1);
    EXPECT_EQ(manager.networkStatus(), 3);
    EXPECT_EQ(pendingReports(), 0u);
    clock_.advance(10.0);
    drainMainContext();
    EXPECT_EQ(posts_, 0);
}

// A return of the network while the loss's decision is still running on its background thread:
// the return cancels reports before the loss gets to schedule its own, and the loss's report
// must not come afterwards.
TEST_F(NetworkWatchTest, ReturnOvertakingALossDecisionLeavesNoReport) {
    start(kReachable);
    settle(1);

    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> armed{true};
    environment_->setBackgroundQueryHook([&, released] {
        if (armed.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    });
    environment_->changeFlags(0);
    auto enteredFuture = entered.get_future();
    ASSERT_TRUE(waitFor([&] {
        return enteredFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));

    environment_->changeFlags(kReachable);
    ASSERT_TRUE(waitFor([&] { return posts_ == 2; }));
    release.set_value();
    settle(3);

    EXPECT_EQ(pendingReports(), 0u);
    clock_.advance(10.0);
    drainMainContext();
    EXPECT_EQ(posts_, 2);
}

// The first use of the manager comes from a worker thread: the watch (and so the system's
// network monitor) is still made on the main thread, and the watch works.
TEST_F(NetworkWatchTest, FirstUseFromAWorkerStartsTheWatchOnTheMainThread) {
    environment_->setFlagsValue(kReachable);
    NetworkEnvironment::setShared(environment_);
    std::thread worker([] { ZMDeviceManager::shareDeviceManager(); });
    worker.join();
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    ASSERT_TRUE(waitFor([&] { return manager.internetHostReach() != nullptr; }));
    EXPECT_EQ(environment_->watchesStarted(), 1);
    EXPECT_EQ(environment_->watchesStartedOnMainThread(), 1);
    settle(1);
    EXPECT_EQ(posts_, 1);
    environment_->changeFlags(0);
    settle(2);
    EXPECT_EQ(manager.networkStatus(), 1);
}

// The program entry makes every process-wide service on the main thread, the watch at once.
TEST_F(NetworkWatchTest, StartServicesMakesTheWatchAtOnceOnTheMainThread) {
    environment_->setFlagsValue(kReachable);
    NetworkEnvironment::setShared(environment_);
    orvalle::startServices();
    EXPECT_EQ(environment_->watchesStartedOnMainThread(), 1);
    EXPECT_NE(ZMDeviceManager::shareDeviceManager().internetHostReach(), nullptr);
    orvalle::startServices();
    EXPECT_EQ(environment_->watchesStarted(), 1);
    settle(1);
    EXPECT_EQ(posts_, 1);
}

TEST_F(NetworkWatchTest, WithoutAMonitorTheStatusStaysUnknown) {
    auto refusing = std::make_shared<FakeNetworkEnvironment>();
    refusing->refuseWatch = true;
    NetworkEnvironment::setShared(refusing);
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    drainMainContext();
    EXPECT_EQ(manager.internetHostReach(), nullptr);
    EXPECT_EQ(manager.acquireNetworkStatus(), 1);
    EXPECT_EQ(manager.networkStatus(), 0);
    EXPECT_EQ(manager.networkDecisionCountForTesting(), 0u);
    EXPECT_EQ(posts_, 0);
}

}  // namespace
