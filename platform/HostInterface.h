// The computer's primary network interface and its addresses.
//
// The primary interface is the one that carries the default IPv4 route (the route with the lowest
// metric in /proc/net/route); without a default route, the first interface by name that is not a
// loopback and has a hardware address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host_interface {

std::optional<std::string> primaryInterfaceName();

// Twelve upper-case hexadecimal digits without separators.
std::optional<std::string> hardwareAddress(const std::string& interfaceName);

// The dotted IPv4 address of the interface (the last one listed when it has several).
std::optional<std::string> ipv4Address(const std::string& interfaceName);

// The interface of the lowest-metric default route of a /proc/net/route text.
std::optional<std::string> defaultRouteInterface(std::string_view routeTable);

}  // namespace host_interface
