// The network identity and the default gateway, from interface lists and /proc/net/route texts.
#include "services/KTIPAddressManager.h"
#include "support/FakeNetworkEnvironment.h"

#include <gtest/gtest.h>

namespace {

using testing_support::FakeNetworkEnvironment;
using Entries = std::vector<NetworkInterfaceAddress>;

// Without the broadcast bit, as on a point-to-point link.
constexpr uint32_t kUp = 0x1;
constexpr uint32_t kUpBroadcast = 0x1003;  // IFF_UP | IFF_BROADCAST | IFF_MULTICAST
constexpr uint32_t kLoopback = 0x49;       // IFF_UP | IFF_LOOPBACK | IFF_RUNNING
// The same bits as kUpBroadcast less the up bit: 0x1003 - 0x1 = 0x1002.
constexpr uint32_t kDownBroadcast = 0x1002;

// Flags and broadcast address are set independently, so a row can describe an interface that is
// down yet still has an address, or one that is up and has none.
NetworkInterfaceAddress v4(const char* name, uint32_t flags,
                           std::optional<std::string> bcast = {}) {
    return {name, true, flags, std::move(bcast)};
}
// The false marks an entry that is not IPv4; it can be up and still must never supply the
// identity.
NetworkInterfaceAddress other(const char* name, uint32_t flags) {
    return {name, false, flags, {}};
}

const std::string kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT   "
    "                                                    \n";
// A default route through 10.0.0.1 (the kernel writes addresses as little-endian hex).
const std::string kDefaultVia10 = kHeader +
                                  "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
                                  "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";

// Only a route with destination 00000000 and the gateway flag (bit 2 of flags 0003) counts, and
// the first such line wins. The hex address is read from its last byte to its first: FE0510AC
// gives AC.10.05.FE, which is 172.16.5.254. A short destination, a non-hex gateway or missing
// fields cost only their own line, and the search goes on.
TEST(IPAddressManager, GatewayFromRouteTables) {
    struct Row {
        const char* name;
        std::optional<std::string> table;
        std::optional<std::string> gateway;
    } rows[] = {
        {"default route", kDefaultVia10, "10.0.0.1"},
        {"network route before the default one",
         kHeader + "wlan0\t0010A8C0\t0101A8C0\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
             "wlan0\t00000000\tFE0510AC\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "172.16.5.254"},
        {"first of two default routes",
         kHeader + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
             "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "192.168.1.1"},
        {"default route without the gateway flag",
         kHeader + "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n", std::nullopt},
        {"malformed lines are passed over",
         kHeader + "eth0\t0000000\t0100000A\t0003\n" + "eth0\t00000000\tZZ00000A\t0003\n" +
             "eth0\t00000000\n" + "eth0\t00000000\t0200000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "10.0.0.2"},
        {"header only", kHeader, std::nullopt},
        {"empty table", std::string(), std::nullopt},
        {"unreadable table", std::nullopt, "192.168.0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeNetworkEnvironment environment;
        environment.setRouteTable(row.table);
        EXPECT_EQ(KTIPAddressManager::nextGetGatewayIPAddress(environment), row.gateway);
    }
}

TEST(IPAddressManager, IdentityTable) {
    struct Row {
        const char* name;
        // No value stands for a list that could not be read and an empty list for a machine
        // without interfaces; both fall back to the gateway.
        std::optional<Entries> interfaces;
        std::optional<std::string> table;
        std::string identity;
    } rows[] = {
        {"loopback has no broadcast address; the next interface does",
         Entries{v4("lo0", kLoopback), v4("en0", kUpBroadcast, "192.168.1.255")}, kDefaultVia10,
         "192.168.1.255"},
        {"first up interface with a broadcast address wins",
         Entries{v4("eth0", kUpBroadcast, "172.20.3.255"), v4("eth1", kUpBroadcast, "10.9.9.255")},
         kDefaultVia10, "172.20.3.255"},
        {"a down interface is passed over",
         Entries{v4("eth0", kDownBroadcast, "172.20.3.255"),
                 v4("eth1", kUpBroadcast, "10.9.9.255")},
         kDefaultVia10, "10.9.9.255"},
        {"an alias right after its interface is skipped; the gateway decides",
         Entries{v4("en0", kDownBroadcast, "192.168.1.255"),
                 v4("en0:1", kUpBroadcast, "10.1.1.255")},
         kDefaultVia10, "10.0.0.255"},
        {"entries of other families do not break the run of one name",
         Entries{v4("en0", kDownBroadcast, "192.168.1.255"), other("en0", kUpBroadcast),
                 v4("en0:1", kUpBroadcast, "10.1.1.255")},
         kDefaultVia10, "10.0.0.255"},
        {"an alias after another interface counts as its own name",
         Entries{v4("eth1", kDownBroadcast, "172.20.3.255"),
                 v4("en0:1", kUpBroadcast, "10.1.1.255")},
         kDefaultVia10, "10.1.1.255"},
        {"only other families", Entries{other("eth0", kUpBroadcast)}, kDefaultVia10, "10.0.0.255"},
        {"up without a broadcast address (point to point)", Entries{v4("ppp0", kUp)}, kDefaultVia10,
         "10.0.0.255"},
        {"no interfaces and an unreadable routing table", Entries{}, std::nullopt, "192.168.0.255"},
        {"interface list unreadable", std::nullopt, kDefaultVia10, "10.0.0.255"},
        {"no interface and no default route", Entries{v4("lo", kLoopback)}, kHeader, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new environment, so no interface list or table carries over from the row
        // before.
        FakeNetworkEnvironment environment;
        environment.setInterfaces(row.interfaces);
        environment.setRouteTable(row.table);
        EXPECT_EQ(KTIPAddressManager::getGatewayIPAddress(environment), row.identity);
    }
}

TEST(IPAddressManager, IdentityFromGatewayNeedsFourParts) {
    struct Row {
        std::optional<std::string> gateway;
        std::string identity;
    } rows[] = {
        {"10.0.1.1", "10.0.1.255"}, {"192.168.0.1", "192.168.0.255"},
        {std::nullopt, ""},         {"10.0.1", ""},
        {"10.0.1.1.5", ""},         {"", ""},
    };
    for (const Row& row : rows) {
        // The placeholder keeps the row without a gateway apart from the row with an empty one in
        // a failure message.
        SCOPED_TRACE(row.gateway.value_or("(nothing)"));
        EXPECT_EQ(KTIPAddressManager::identityFromGateway(row.gateway), row.identity);
    }
}

}  // namespace
