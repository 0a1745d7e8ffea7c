// Finds a text that identifies the network this computer is on: the broadcast address of the
// first up IPv4 interface, else one derived from the default gateway. Class operations only.
#pragma once

#include "platform/NetworkEnvironment.h"

#include <optional>
#include <string>
#include <vector>

class KTIPAddressManager {
  public:
    KTIPAddressManager() = delete;

    // The network identity from the shared network environment; "" when none can be found.
    static std::string getGatewayIPAddress();
    static std::string getGatewayIPAddress(NetworkEnvironment& environment);

    // The default IPv4 gateway in dotted form; "192.168.0.1" when the routing table cannot be
    // read, nothing when it has no default route.
    static std::optional<std::string> nextGetGatewayIPAddress();
    static std::optional<std::string> nextGetGatewayIPAddress(NetworkEnvironment& environment);

    // The rules on plain data, for both of the above.
    // Broadcast address of the first up IPv4 interface entry. Names are cut at ":", and an entry
    // named like the entry examined just before it is skipped.
    static std::optional<std::string> broadcastFromInterfaces(
        const std::vector<NetworkInterfaceAddress>& entries);
    // The gateway of the first default route (destination 0.0.0.0, gateway flag set) of
    // /proc/net/route text; nothing text gives the fallback "192.168.0.1".
    static std::optional<std::string> gatewayFromRouteTable(const std::optional<std::string>& text);
    // "a.b.c.d" gives "a.b.c.255"; anything else "".
    static std::string identityFromGateway(const std::optional<std::string>& gateway);
};
