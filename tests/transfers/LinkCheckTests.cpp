// The link check: one pass per situation (network status, local-network probe, tunnel, whether
// the middleware is initialised, upload mode), and the 3 s rhythm on the manual clock.
#include "transfers/TransmitFixture.h"

#include <gtest/gtest.h>

using namespace transfers_test;

namespace {

// Runs the transmit module's link check against a fake platform, a simulated middleware and a
// clock moved by hand. The first test takes a table: each row sets the network status and what the
// platform answers, lets one pass run and compares the recorded platform calls, the "init" and
// "deinit" requests and the flags left behind. The second follows one module through several
// passes, from no usable network over a failed "init" to a successful one. start() runs the first
// pass, so conditions are set before it, and nextPass() brings on each later one.
struct PassCase {
    const char* name;
    int64_t status;
    bool lan;
    bool tunnelOpens;
    bool initialisedBefore;
    bool newUpload;
    // What the pass does.
    std::vector<std::string> calls;
    bool sendsDeinit;
    json init;  // the "init" body's link members, or null when no "init" is sent
    bool lanFlag;
    bool initialisedAfter;
};

// Holds only the three "init" members that differ from row to row; the test adds the constant ones
// when it compares the whole body.
json link(const char* ip, int port, int protocol) {
    return json{{"ip", ip}, {"port", port}, {"protocol", protocol}};
}

}  // namespace

TEST_F(TransmitTest, EachPassDrivesEngineTunnelMiddlewareAndSockets) {
    const std::vector<PassCase> cases = {
        {"internet, on the local network",
         3,
         true,
         true,
         false,
         false,
         {"probe 127.0.0.1:8080", "connect ng"},
         false,
         link("127.0.0.1", 8081, 0),
         true,
         true},
        {"internet, on the local network, new upload",
         3,
         true,
         true,
         false,
         true,
         {"probe 127.0.0.1:8080", "connect ng"},
         false,
         link("127.0.0.1", 8080, 1),
         true,
         true},
        {"internet, through the tunnel",
         3,
         false,
         true,
         false,
         false,
         {"probe 127.0.0.1:8080", "tunnel start UUID-1", "connect ng"},
         false,
         link("127.0.0.1", 40081, 0),
         false,
         true},
        {"internet, through the tunnel, new upload",
         3,
         false,
         true,
         false,
         true,
         {"probe 127.0.0.1:8080", "tunnel start UUID-1", "connect ng"},
         false,
         link("127.0.0.1", 40080, 1),
         false,
         true},
        {"internet, tunnel does not open",
         3,
         false,
         false,
         false,
         false,
         {"probe 127.0.0.1:8080", "tunnel start UUID-1"},
         false,
         nullptr,
         false,
         false},
        {"no network, off the local network, initialised",
         1,
         false,
         true,
         true,
         false,
         {"probe 127.0.0.1:8080", "tunnel stop keep", "close ng"},
         true,
         nullptr,
         false,
         false},
        {"status unknown, off the local network",
         0,
         false,
         true,
         false,
         false,
         {"probe 127.0.0.1:8080", "tunnel stop keep", "close ng"},
         false,
         nullptr,
         false,
         false},
        {"no network, on the local network",
         1,
         true,
         true,
         false,
         false,
         {"probe 127.0.0.1:8080", "connect ng"},
         false,
         link("127.0.0.1", 8081, 0),
         true,
         true},
        {"internet, initialised on the local network: no probe, no init",
         3,
         true,
         true,
         true,
         false,
         {"connect ng"},
         false,
         nullptr,
         true,
         true},
        {"internet, initialised through the open tunnel: the tunnel start is repeated",
         3,
         false,
         true,
         true,
         false,
         {"tunnel start UUID-1", "connect ng"},
         false,
         nullptr,
         false,
         true},
    };
    // gtest has run SetUp once before this body and runs TearDown once more after it, so both have
    // to bear the repetition by hand here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        setFeatures(c.newUpload, true);
        if (c.initialisedBefore) {
            // Link and initialise the way the row's second pass finds it.
            platform->lanAnswer.store(c.lan);
            // The first pass only brings the module to the initialised state; its calls are
            // cleared so that the comparison below sees the second pass alone.
            start();
            ASSERT_TRUE(transmit->hasStartUploadDownloadTasks());
            platform->clearCalls();
            // The status changes between the two passes. That is how the row with status 1 loses
            // its network while initialised and has to send "deinit".
            manager().setNetworkStatusForTesting(c.status);
            // The request list still holds the first pass's "init", so the second pass is judged
            // by the difference: 1 before and 1 after gives 0.
            const size_t inits = middleware()->requests("init").size();
            nextPass();
            EXPECT_EQ(middleware()->requests("init").size() - inits, c.init.is_null() ? 0u : 1u);
        } else {
            // All three conditions must stand before start(), because the pass under test runs
            // within it.
            manager().setNetworkStatusForTesting(c.status);
            platform->lanAnswer.store(c.lan);
            platform->tunnelOpensOnStart.store(c.tunnelOpens);
            start();
            auto inits = middleware()->requests("init");
            // Asserted rather than expected, since inits[0] is read below.
            ASSERT_EQ(inits.size(), c.init.is_null() ? 0u : 1u);
            if (!c.init.is_null()) {
                json expected{{"user_id", "user-9"},    {"device_id", "dev-1"},
                              {"platform", 2},          {"ip", c.init["ip"]},
                              {"port", c.init["port"]}, {"kid", "kid-42"},
                              {"strategy", 2},          {"protocol", c.init["protocol"]}};
                EXPECT_EQ(inits[0].jsonBody(), expected);
            }
        }
        // Compares order and completeness, so a call too many, such as a probe on an initialised
        // module, fails the row.
        EXPECT_EQ(platform->calls(), c.calls);
        EXPECT_EQ(middleware()->requests("deinit").size(), c.sendsDeinit ? 1u : 0u);
        EXPECT_EQ(manager().isLocalAreaDevice(), c.lanFlag);
        EXPECT_EQ(transmit->hasStartUploadDownloadTasks(), c.initialisedAfter);
        // Every pass ends with the next one 3 s later, and only then.
        EXPECT_TRUE(transmit->linkCheckIsPending());
        const uint64_t passes = transmit->linkCheckPasses();
        // 2.9 s must not bring on a pass, and the short spin gives a wrongly scheduled one real
        // time to show itself. The 0.1 s handed to nextPass below completes the 3 s.
        clock.advance(2.9);
        testing_support::spinFor(0.05);
        EXPECT_EQ(transmit->linkCheckPasses(), passes);
        nextPass(0.1);
        TearDown();
        // A new fake drops the recorded calls and the answers set for this row.
        platform = std::make_shared<FakePlatform>();
        // Rows on the local network end with this flag true; without the reset the next row would
        // begin with it.
        manager().setIsLocalAreaDevice(false);
    }
}

TEST_F(TransmitTest, TheTunnelWaitsForTheNetworkAndAFailedInitIsRetried) {
    setFeatures(false, true);
    // With this port set the passes also open and close the "info" socket, which does not appear
    // in the table test's calls.
    platform->wsPort = 9300;
    platform->scripted["init"] = [](const sim::SimRequest&) {
        return sim::resultReply(sim::KeyConvention::ErrorCode, 9, "not yet");
    };
    // Status 0 keeps the first pass from sending "init"; the total of one after the second pass
    // confirms it.
    manager().setNetworkStatusForTesting(0);
    start();
    EXPECT_EQ(platform->calls(),
              (std::vector<std::string>{"probe 127.0.0.1:8080", "tunnel stop keep", "close ng",
                                        "close info"}));
    // The network comes back: the next pass opens the tunnel and tries "init", which fails;
    // the sockets are opened all the same.
    manager().setNetworkStatusForTesting(3);
    platform->clearCalls();
    nextPass();
    EXPECT_EQ(platform->calls(),
              (std::vector<std::string>{"probe 127.0.0.1:8080", "tunnel start UUID-1", "connect ng",
                                        "connect info"}));
    // Error code 9 leaves the module uninitialised, which is what makes the following pass send
    // "init" again.
    EXPECT_FALSE(transmit->hasStartUploadDownloadTasks());
    EXPECT_EQ(middleware()->requests("init").size(), 1u);
    // The pass after tries again and succeeds.
    middleware()->reply("init", sim::resultReply(sim::KeyConvention::ErrorCode, 0, ""));
    nextPass();
    EXPECT_TRUE(transmit->hasStartUploadDownloadTasks());
    EXPECT_EQ(middleware()->requests("init").size(), 2u);
    // Once initialised, a further pass sends nothing: the total stays at two, one failed and one
    // accepted.
    nextPass();
    EXPECT_EQ(middleware()->requests("init").size(), 2u);
}
