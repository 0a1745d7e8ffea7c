// The system network environment's own translations: monitor state to reachability flags, and
// reading the routing table file. Nothing here looks at this machine's network.
#include "platform/SystemNetworkEnvironment.h"
#include "services/KTReachabilityMonitor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace reachability_flag;

// With available false the flags are 0 whatever the connectivity says, and a local-only network
// also gives 0. A portal sets kReachable together with two flags saying someone must act first, so
// it has a flag set and still does not count as reachable.
TEST(SystemNetworkEnvironment, FlagsFromMonitorState) {
    struct Row {
        bool available;
        GNetworkConnectivity connectivity;
        uint32_t flags;
        bool reachable;
    } rows[] = {
        {false, G_NETWORK_CONNECTIVITY_FULL, 0, false},
        {false, G_NETWORK_CONNECTIVITY_LOCAL, 0, false},
        {true, G_NETWORK_CONNECTIVITY_LOCAL, 0, false},
        {true, G_NETWORK_CONNECTIVITY_LIMITED, kReachable, true},
        {true, G_NETWORK_CONNECTIVITY_FULL, kReachable, true},
        {true, G_NETWORK_CONNECTIVITY_PORTAL,
         kReachable | kConnectionRequired | kInterventionRequired, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "available=" << row.available << " connectivity=" << row.connectivity);
        uint32_t flags =
            SystemNetworkEnvironment::flagsFromMonitorState(row.available, row.connectivity);
        EXPECT_EQ(flags, row.flags);
        // Passes the computed flags on to the monitor's own rule, so the two classes are checked
        // to agree on what each combination means.
        EXPECT_EQ(KTReachabilityMonitor::isReachableWithFlags(flags), row.reachable);
    }
}

TEST(SystemNetworkEnvironment, ReadsTheRoutingTableFile) {
    const std::string path = testing_support::sandboxRoot() + "/route";
    const std::string text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    testing_support::writeFile(path, text);
    // The text comes back exactly as stored, header line, tabs and final newline included; nothing
    // is parsed at this stage.
    EXPECT_EQ(SystemNetworkEnvironment(path).routeTableText(), text);

    // A missing file gives nullopt, which callers can tell apart from a file that was read and is
    // empty.
    EXPECT_EQ(
        SystemNetworkEnvironment(testing_support::sandboxRoot() + "/missing").routeTableText(),
        std::nullopt);

    // Larger than any routing table we expect: refused rather than read into memory.
    testing_support::writeFile(path,
                               std::string(SystemNetworkEnvironment::kRouteTableLimit + 1, 'x'));
    // One byte over the limit is enough, and the whole file is refused instead of being cut to the
    // part that fits.
    EXPECT_EQ(SystemNetworkEnvironment(path).routeTableText(), std::nullopt);
}

}  // namespace
