// The transfer module's start (the port walk), a second start, teardown and network change.
#include "platform/NotificationCenter.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"
#include "services/ZMSDKTools.h"
#include "transfers/TransmitFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace transfers_test;

// The fake refuses 9090 outright and also fails on a port it cannot bind, so the walk moves on by
// one port at a time until a simulator server really listens. The port given to the completion,
// currentPort() and the last port tried must then all agree.
TEST_F(TransmitTest, StartServesOnTheFirstPortTheEngineTakesAndTellsTheMiddlewareWhoIsThere) {
    platform->refusedPorts = {9090};
    const int32_t port = start();
    ASSERT_TRUE(transmit->transmitModuleIsStart());
    EXPECT_GT(port, 9090);  // 9090 refused; another test may hold the next ones
    EXPECT_LE(port, 9101);
    EXPECT_EQ(transmit->currentPort(), port);
    EXPECT_EQ(platform->portsTried.front(), 9090);
    EXPECT_EQ(platform->portsTried.back(), port);
    EXPECT_EQ(platform->portFetches, 1);

    // This is read with no wait of its own: start() returns only after the completion and a
    // link-check pass, and by then the device info must have arrived, exactly once.
    auto sent = middleware()->requests("set_device_info");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].jsonBody(), (json{{"user_id", "user-9"}, {"device_id", "dev-1"}}));
    // The first poll went to the same port.
    EXPECT_TRUE(
        testing_support::waitFor([&] { return !middleware()->requests("get_list").empty(); }));

    // After a teardown the walk begins at 9090 again.
    teardown();
    // Teardown puts the port back to 9090, whatever port the walk had reached.
    EXPECT_EQ(transmit->currentPort(), 9090);
    platform->refusedPorts.clear();
    // Without this, front() would still be the 9090 of the first walk and would prove nothing
    // about the second.
    platform->portsTried.clear();
    start();
    EXPECT_EQ(platform->portsTried.front(), 9090);
}

// A start on a running module reports the port in use and runs another link check and poll, but
// starts no server, tries no port and does not send the device info again.
TEST_F(TransmitTest, ASecondStartMakesNoSecondServer) {
    const int32_t first = start();
    const size_t tried = platform->portsTried.size();  // other tests may hold the first ports
    const size_t polls = middleware()->requests("get_list").size();
    const uint64_t passes = transmit->linkCheckPasses();
    auto second = std::make_shared<int32_t>(-1);
    transmit->startTransmitModuleWithComplateBlock([second](int32_t p) { *second = p; });
    // The completion, the link check and the poll finish independently, so all three are awaited
    // before anything is counted. The two counters were read before the second start, so only new
    // work satisfies them.
    ASSERT_TRUE(testing_support::waitFor([&] {
        return *second != -1 && transmit->linkCheckPasses() > passes &&
               middleware()->requests("get_list").size() > polls;
    }));
    EXPECT_EQ(*second, first);
    EXPECT_EQ(platform->servers, 1);
    EXPECT_EQ(platform->portsTried.size(), tried);
    EXPECT_EQ(middleware()->requests("set_device_info").size(), 1u);
    // Both timers must be set before the clock's entries are counted. The short spin after this
    // gives a duplicate timer, left by the second start, time to show up as a third entry.
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return transmit->linkCheckIsPending() && transmit->pollIsPending(); }));
    testing_support::spinFor(0.1);
    EXPECT_EQ(clock.clock().pendingCount(), 2u);  // the next pass and the next poll
}

// With every port refused, the walk tries the twelve ports from 9090 to 9101 once each and in
// order, then stops. The completion still runs and gets the last port, and the failure itself is
// told only in the log.
TEST_F(TransmitTest, PortRangeExhaustedIsReportedAndLeavesTheModuleStartedOn9101) {
    platform->refuseAll = true;
    auto port = std::make_shared<int32_t>(-1);
    // The start() helper is not used here because it also insists on a link-check pass, while this
    // test needs only the completion.
    transmit->startTransmitModuleWithComplateBlock([port](int32_t p) { *port = p; });
    ASSERT_TRUE(testing_support::waitFor([&] { return *port != -1; }, 40.0));
    EXPECT_EQ(*port, 9101);
    EXPECT_TRUE(transmit->transmitModuleIsStart());
    std::vector<int> expected;
    for (int p = 9090; p <= 9101; ++p) expected.push_back(p);
    EXPECT_EQ(platform->portsTried, expected);
    const std::string log =
        testing_support::readLogFile(ZMSDKTools::appLogPath() + "/DataTransmit.txt");
    EXPECT_NE(log.find("could not be started on any port from 9090 to 9101"), std::string::npos);

    // Queued transfers then fail with the HTTP client's own code, not with a success.
    auto code = std::make_shared<int64_t>(1);
    // The start value 1 means "not called yet": it is neither the 0 of a success nor one of the
    // negative codes expected here.
    transmit->insertTaskWithDiskFileModel(
        {std::string("/")}, 1, "/dev", 0,
        [code](int64_t c, const json&, const std::string&) { *code = c; });
    ASSERT_TRUE(testing_support::waitFor([&] { return *code != 1; }, 40.0));
    EXPECT_LT(*code, 0);
}

// The two socket closes depend on the settings made here: the global-mode feature for the first
// and a non-zero wsPort for the second. With no server started, there is no tunnel stop and no
// engine destroy.
TEST_F(TransmitTest, TeardownOfAModuleNeverStartedClosesTheSocketsAndSendsNothing) {
    setFeatures(false, true);
    platform->wsPort = 9300;
    teardown();
    EXPECT_EQ(platform->calls(), (std::vector<std::string>{"close ng", "close info"}));
    EXPECT_EQ(platform->destroys, 0);
    EXPECT_TRUE(platform->portsTried.empty());
}

TEST_F(TransmitTest, TeardownStopsServerTunnelTimersAndObserver) {
    setFeatures(false, true);
    ZMFunctionTools::shareFunctionTools().setSpaceListArray(json::array({json{{"id", 1}}}));
    start();
    // The link must be fully up first, otherwise the checks for a cleared state below would pass
    // without teardown doing anything.
    ASSERT_TRUE(transmit->hasStartUploadDownloadTasks());
    platform->clearCalls();
    teardown();
    EXPECT_EQ(platform->destroys, 1);
    EXPECT_FALSE(transmit->transmitModuleIsStart());
    EXPECT_FALSE(transmit->hasStartUploadDownloadTasks());
    EXPECT_EQ(transmit->currentPort(), 9090);
    EXPECT_FALSE(manager().isLocalAreaDevice());
    auto calls = platform->calls();
    // Sorted because the order of the socket close and the tunnel stop is not part of what is
    // checked. "close info" is absent since wsPort stays 0 in this test.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"close ng", "tunnel stop reset"}));
    EXPECT_TRUE(ZMFunctionTools::shareFunctionTools().spaceListArray().empty());
    EXPECT_EQ(clock.clock().pendingCount(), 0u);
    // No "deinit": stopping the server ends the middleware's state.
    EXPECT_TRUE(middleware()->requests("deinit").empty());

    // A network notice after teardown is no longer observed.
    platform->clearCalls();
    NotificationCenter::defaultCenter().post(OVNetworkChangedNotificationKey);
    testing_support::spinFor(0.1);
    EXPECT_TRUE(platform->calls().empty());
    // And nothing runs when time passes.
    clock.advance(30);
    testing_support::spinFor(0.05);
    // The fake keeps its stopped middleware, so the request log can still be read. The single
    // entry is the first poll after the start; the 30 seconds added no other.
    EXPECT_EQ(middleware()->requests("get_list").size(), 1u);
}

// A network change drops the link but leaves the module and its server running, so a later pass
// can build it again. The tunnel is stopped with "keep" here, where teardown uses "reset".
TEST_F(TransmitTest, NetworkChangeDeinitialisesClosesSocketsAndWindowsAndDropsTheLink) {
    struct Case {
        const char* name;
        bool initialised;
    };
    for (const Case& c : {Case{"initialised", true}, Case{"not initialised", false}}) {
        SCOPED_TRACE(c.name);
        // Each round makes its own manager on the current platform. The one the framework's SetUp
        // made is replaced unused in the first round.
        SetUp();
        setFeatures(false, true);
        platform->wsPort = 9300;
        if (!c.initialised) {
            // Set before start(), because the fake copies the scripted replies into a middleware
            // when its server starts. Code 7 makes "init" fail, yet the tunnel is still expected
            // to open.
            platform->scripted["init"] = [](const sim::SimRequest&) {
                return sim::resultReply(sim::KeyConvention::ErrorCode, 7, "no");
            };
        }
        start();
        ASSERT_EQ(transmit->hasStartUploadDownloadTasks(), c.initialised);
        ASSERT_TRUE(platform->tunnelOpen.load());
        platform->clearCalls();
        // The manager follows the device manager's network notice while started.
        NotificationCenter::defaultCenter().post(OVNetworkChangedNotificationKey);
        ASSERT_TRUE(testing_support::waitFor([&] {
            auto calls = platform->calls();
            return std::find(calls.begin(), calls.end(), "tunnel stop keep") != calls.end();
        }));
        testing_support::spinFor(0.05);
        auto calls = platform->calls();
        for (const char* expected :
             {"close ng", "close info", "close viewers", "tunnel stop keep"}) {
            EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
        }
        // "deinit" goes out only to a middleware that accepted "init": one request in the first
        // round, none in the second.
        EXPECT_EQ(middleware()->requests("deinit").size(), c.initialised ? 1u : 0u);
        EXPECT_FALSE(transmit->hasStartUploadDownloadTasks());
        EXPECT_FALSE(manager().isLocalAreaDevice());
        // The next pass builds the link again.
        platform->clearCalls();
        platform->scripted.clear();
        // Clearing the script does not reach the server already running, so its "init" answer is
        // replaced directly.
        middleware()->reply("init", sim::resultReply(sim::KeyConvention::ErrorCode, 0, ""));
        nextPass();
        EXPECT_TRUE(transmit->hasStartUploadDownloadTasks());
        TearDown();
        // The next SetUp() hands this pointer to the new manager, so the replacement has to come
        // after TearDown() and before the next round.
        platform = std::make_shared<FakePlatform>();
    }
}

// Permission covers what lies below a chosen folder. Only "folder" is recorded as chosen, so
// folder/a.txt is granted while other.txt, one level up, is refused.
TEST_F(TransmitTest, OpenPermissionGrantsOnlyPathsTheUserChose) {
    namespace fs = std::filesystem;
    const std::string root = testing_support::sandboxRoot() + "/chosen";
    fs::create_directories(root + "/folder");
    testing_support::writeFile(root + "/folder/a.txt", "a");
    testing_support::writeFile(root + "/other.txt", "b");
    ASSERT_TRUE(ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(root + "/folder", false));
    start();
    // The engine receives the reader when its server starts, so it exists only after start().
    auto reader = platform->reader;
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->openPermission(root + "/folder/a.txt"));
    EXPECT_FALSE(reader->openPermission(root + "/other.txt"));
    EXPECT_FALSE(reader->openPermission("/etc/passwd"));
    EXPECT_FALSE(reader->openPermission(""));
    EXPECT_TRUE(reader->pausePermission(root + "/folder/a.txt"));
    EXPECT_TRUE(reader->closePermission(""));
    const std::string log =
        testing_support::readLogFile(ZMSDKTools::appLogPath() + "/DataTransmit.txt");
    EXPECT_NE(log.find("file permission asked for an empty path"), std::string::npos);
    EXPECT_NE(log.find("file permission refused: /etc/passwd"), std::string::npos);
}

// One reader is asked three times without a restart. The tunnel with new upload gives 40080, the
// local network without it gives 8081, and no link at all gives an empty address and port 0.
TEST_F(TransmitTest, DataReaderAnswersFromTheLinkOfTheMoment) {
    setFeatures(true, false);
    start();  // tunnel, new upload
    auto reader = platform->reader;
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->deviceIp(), "127.0.0.1");
    EXPECT_EQ(reader->devicePort(), platform->mapNgix);
    EXPECT_EQ(reader->deviceToken(), "kid-42");
    EXPECT_TRUE(reader->supportNewUpload());
    manager().setIsLocalAreaDevice(true);
    setFeatures(false, false);
    EXPECT_EQ(reader->devicePort(), platform->transmitPort);
    manager().setIsLocalAreaDevice(false);
    // The flag is flipped directly, so the link vanishes without the manager having closed it.
    platform->tunnelOpen.store(false);
    EXPECT_EQ(reader->deviceIp(), "");
    EXPECT_EQ(reader->devicePort(), 0);
}
