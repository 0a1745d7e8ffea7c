// The machine's own network answers: GIO's network monitor for reachability, getifaddrs for the
// interface entries and /proc/net/route for the IPv4 routing table.
#pragma once

#include "platform/NetworkEnvironment.h"

#include <gio/gio.h>

#include <cstddef>

class SystemNetworkEnvironment final : public NetworkEnvironment {
  public:
    explicit SystemNetworkEnvironment(std::string routeTablePath = "/proc/net/route");

    std::optional<uint32_t> currentFlags() override;
    std::unique_ptr<Watch> watchFlags(FlagsHandler handler) override;
    std::optional<std::vector<NetworkInterfaceAddress>> interfaceAddresses() override;
    std::optional<std::string> routeTableText() override;

    // The reachability flags a network-monitor state stands for. A default route (network
    // available) makes the internet reachable unless the monitor knows there is only a local
    // network; a captive portal needs the user's intervention, so it does not count.
    static uint32_t flagsFromMonitorState(bool networkAvailable, GNetworkConnectivity connectivity);

    // The routing table is a few lines per route; anything larger is not what we expect to read.
    static constexpr size_t kRouteTableLimit = 1 << 20;

  private:
    std::string routeTablePath_;
};
