/*
 * Finds the machine's main network interface and reads an interface's hardware and IPv4 addresses.
 * primaryInterfaceName() prefers the default route in the kernel's table and otherwise picks among
 * the interfaces that have a hardware address. The address lookups take an interface name and walk
 * a fresh getifaddrs list on each call, so nothing is cached between calls.
 */
#include "platform/HostInterface.h"

#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

namespace host_interface {

namespace {

InterfaceListRef interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    return InterfaceListRef(list);
}

// Gives the address as twelve hex digits without separators, such as "0A1B2C3D4E5F". Entries
// without an address, of another family, of another length than six bytes or with only zero bytes
// give none.
std::optional<std::string> hardwareOf(const ifaddrs* entry) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) return std::nullopt;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) return std::nullopt;
    bool allZero = true;
    for (int i = 0; i < 6; ++i) allZero = allZero && link->sll_addr[i] == 0;
    if (allZero) return std::nullopt;
    // Twelve digits and the closing null.
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", link->sll_addr[0],
                  link->sll_addr[1], link->sll_addr[2], link->sll_addr[3], link->sll_addr[4],
                  link->sll_addr[5]);
    return std::string(text);
}

}  // namespace

// Picks the default route that is up and has the lowest metric: of eth0 with 100 and wlan0 with
// 600, eth0 wins. On a tie the earlier line stays. Without such a route the result is empty.
std::optional<std::string> defaultRouteInterface(std::string_view routeTable) {
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line);  // header
    std::optional<std::string> best;
    long bestMetric = std::numeric_limits<long>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flagsText, refCount, use, metricText;
        // The fields are read in column order up to the metric; a line that ends sooner is
        // skipped.
        if (!(fields >> name >> destination >> gateway >> flagsText >> refCount >> use >>
              metricText)) {
            continue;
        }
        unsigned long flags = std::strtoul(flagsText.c_str(), nullptr, 16);
        const unsigned long up = 0x1;
        // An all-zero destination marks a default route. Flags are hexadecimal: "0003" has the up
        // bit 0x1 set, "0002" does not.
        if (destination != "00000000" || !(flags & up)) continue;
        long metric = std::strtol(metricText.c_str(), nullptr, 10);
        if (!best || metric < bestMetric) {
            best = name;
            bestMetric = metric;
        }
    }
    return best;
}

std::optional<std::string> primaryInterfaceName() {
    std::ifstream in("/proc/net/route");
    if (in) {
        std::stringstream buffer;
        buffer << in.rdbuf();
        if (auto name = defaultRouteInterface(buffer.str())) return name;
    }
    auto list = interfaces();
    if (!list) return std::nullopt;
    // The set sorts the names, so the choice does not depend on the order the system lists them
    // in: eth0 comes before wlan0.
    std::set<std::string> candidates;
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        if (hardwareOf(entry)) candidates.insert(entry->ifa_name);
    }
    if (candidates.empty()) return std::nullopt;
    return *candidates.begin();
}

std::optional<std::string> hardwareAddress(const std::string& interfaceName) {
    auto list = interfaces();
    if (!list) return std::nullopt;
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || interfaceName != entry->ifa_name) continue;
        // An interface has one entry per address, so several can bear this name; the search goes
        // on until one yields a hardware address.
        if (auto address = hardwareOf(entry)) return address;
    }
    return std::nullopt;
}

std::optional<std::string> ipv4Address(const std::string& interfaceName) {
    auto list = interfaces();
    if (!list) return std::nullopt;
    std::optional<std::string> last;
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || interfaceName != entry->ifa_name) continue;
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // Later entries overwrite earlier ones, so an interface with several IPv4 addresses gives
        // the last one listed.
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) last = text;
    }
    return last;
}

}  // namespace host_interface
