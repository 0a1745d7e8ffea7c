/*
 * Derives a text that stands for the current network. The interface list is tried first; if it
 * cannot be read or holds no usable broadcast address, the routing table supplies a gateway whose
 * last octet is replaced by 255. The parsing rules work on plain data and keep no state between
 * calls; the functions that take an environment fetch that data and pass it on.
 */
#include "services/KTIPAddressManager.h"

#include "services/ZMSDKTools.h"

#include <cstdlib>
#include <sstream>

namespace {

constexpr uint32_t kInterfaceUp = 0x1;        // IFF_UP
constexpr unsigned long kRouteGateway = 0x2;  // RTF_GATEWAY
constexpr const char* kUnreadableRouteTableGateway = "192.168.0.1";

// A /proc/net/route address: eight hex digits of the address as the kernel stores it, which on
// the machines we run on is little-endian, so the first octet is the lowest byte.
std::optional<uint32_t> parseHex32(const std::string& field) {
    // Eight hex digits fit in 32 bits, so the cast below loses nothing. The length test also turns
    // away the header words "Destination" and "Gateway".
    if (field.size() != 8) return std::nullopt;
    char* end = nullptr;
    unsigned long value = std::strtoul(field.c_str(), &end, 16);
    if (!end || *end != '\0') return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::string dottedFromRouteValue(uint32_t value) {
    // Lowest byte first: the field 0101A8C0 has the bytes C0, A8, 01, 01 from the low end, which
    // gives 192.168.1.1.
    return std::to_string(value & 0xFF) + "." + std::to_string((value >> 8) & 0xFF) + "." +
           std::to_string((value >> 16) & 0xFF) + "." + std::to_string((value >> 24) & 0xFF);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline yields no empty part after a final separator, so it is added here: "1.2.3." counts
    // as four parts, while an empty text has none.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

}  // namespace

std::optional<std::string> KTIPAddressManager::broadcastFromInterfaces(
    const std::vector<NetworkInterfaceAddress>& entries) {
    std::string lastName;
    bool examinedAny = false;
    for (const auto& entry : entries) {
        if (!entry.ipv4) continue;
        std::string name = entry.name.substr(0, entry.name.find(':'));
        // The name is remembered even when its entry is down or has no broadcast address, so an
        // eth0:1 right after such an eth0 is skipped too. examinedAny lets a first entry with an
        // empty name through.
        if (examinedAny && name == lastName) continue;
        examinedAny = true;
        lastName = name;
        if ((entry.flags & kInterfaceUp) && entry.broadcast && !entry.broadcast->empty()) {
            // Fifteen characters is the longest dotted IPv4 text, as in 255.255.255.255.
            return entry.broadcast->substr(0, 15);
        }
    }
    return std::nullopt;
}

std::optional<std::string> KTIPAddressManager::gatewayFromRouteTable(
    const std::optional<std::string>& text) {
    // Absent text alone takes the fallback; empty text has no lines and ends in nullopt.
    if (!text) return std::string(kUnreadableRouteTableGateway);
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT; the header
        // line and anything malformed fail to parse and are passed over.
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        if (!(fields >> iface >> destination >> gateway >> flags)) continue;
        auto destinationValue = parseHex32(destination);
        auto gatewayValue = parseHex32(gateway);
        char* end = nullptr;
        unsigned long flagBits = std::strtoul(flags.c_str(), &end, 16);
        if (!destinationValue || !gatewayValue || !end || *end != '\0') continue;
        // The first line that passes wins; the Metric column is not compared.
        if (!(flagBits & kRouteGateway) || *destinationValue != 0) continue;
        std::string result = dottedFromRouteValue(*gatewayValue);
        ZMSDKTools::consoleLog("\naddress" + result);
        return result;
    }
    return std::nullopt;
}

std::string KTIPAddressManager::identityFromGateway(const std::optional<std::string>& gateway) {
    if (!gateway) return {};
    std::vector<std::string> parts = split(*gateway, '.');
    if (parts.size() != 4) return {};
    return parts[0] + "." + parts[1] + "." + parts[2] + ".255";
}

std::optional<std::string> KTIPAddressManager::nextGetGatewayIPAddress(
    NetworkEnvironment& environment) {
    return gatewayFromRouteTable(environment.routeTableText());
}

std::optional<std::string> KTIPAddressManager::nextGetGatewayIPAddress() {
    return nextGetGatewayIPAddress(*NetworkEnvironment::shared());
}

std::string KTIPAddressManager::getGatewayIPAddress(NetworkEnvironment& environment) {
    if (auto entries = environment.interfaceAddresses()) {
        if (auto broadcast = broadcastFromInterfaces(*entries)) {
            ZMSDKTools::consoleLog("网关地址 : " + *broadcast);
            return *broadcast;
        }
    } else {
        ZMSDKTools::consoleLog("ioctl error: the interface list could not be read");
    }
    return identityFromGateway(nextGetGatewayIPAddress(environment));
}

std::string KTIPAddressManager::getGatewayIPAddress() {
    return getGatewayIPAddress(*NetworkEnvironment::shared());
}
