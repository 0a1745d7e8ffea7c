/*
 * Turns literal Linux routing-table text into a default interface name and compares it with the
 * expected one, then asks the real loopback interface of the machine for its addresses.
 */
#include "platform/HostInterface.h"

#include <gtest/gtest.h>

namespace {

const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(HostInterface, DefaultRouteOfTheRoutingTable) {
    struct Case {
        std::string rows;
        std::optional<std::string> expected;
    };
    // A default route has 00000000 as both Destination and Mask, and bit 1 of Flags means up. In
    // the third case eth0 is up but leads to one subnet, and tun0 is a default route with Flags
    // 0000, so neither counts.
    const std::vector<Case> cases = {
        {"eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
        // The lowest metric wins.
        {"wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "enp3s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "enp3s0"},
        // Routes that are not default, or not up, do not count.
        {"eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         "tun0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n",
         std::nullopt},
        {"", std::nullopt},
        {"garbage line\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_interface::defaultRouteInterface(std::string(kHeader) + c.rows), c.expected)
            << c.rows;
    }
}

TEST(HostInterface, LoopbackHasAnAddressButNoHardwareAddress) {
    EXPECT_EQ(host_interface::ipv4Address("lo"), "127.0.0.1");
    EXPECT_FALSE(host_interface::hardwareAddress("lo"));
    EXPECT_FALSE(host_interface::ipv4Address("no-such-interface0"));
}

}  // namespace
