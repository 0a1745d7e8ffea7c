// What the program asks of the system about its network: whether the internet is reachable (as
// reachability flags) and when that may have changed, the address entries of the interfaces, and
// the IPv4 routing table. The system's answers come from SystemNetworkEnvironment; tests install a
// fake through setShared() before anything reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Reachability flag bits, in the layout the reachability monitor evaluates.
namespace reachability_flag {
inline constexpr uint32_t kTransientConnection = 0x1;
inline constexpr uint32_t kReachable = 0x2;
inline constexpr uint32_t kConnectionRequired = 0x4;
inline constexpr uint32_t kConnectionOnTraffic = 0x8;
inline constexpr uint32_t kInterventionRequired = 0x10;
inline constexpr uint32_t kConnectionOnDemand = 0x20;
}  // namespace reachability_flag

// One address entry of an interface, in the order the system lists them. Aliases carry their
// label ("eth0:1").
struct NetworkInterfaceAddress {
    std::string name;
    bool ipv4 = false;
    uint32_t flags = 0;  // IFF_* bits; 0x1 means up
    // Dotted IPv4 broadcast address, when the interface has one.
    std::optional<std::string> broadcast;
};

class NetworkEnvironment {
  public:
    using FlagsHandler = std::function<void(uint32_t flags)>;

    // Keeps a flags handler installed; destroying it removes the handler.
    class Watch {
      public:
        virtual ~Watch() = default;
    };

    virtual ~NetworkEnvironment() = default;

    // The current reachability flags of the internet, read synchronously; nothing when the
    // system cannot tell.
    virtual std::optional<uint32_t> currentFlags() = 0;
    // Calls `handler` on the main context with the current flags whenever they may have changed,
    // until the returned watch is destroyed. nullptr when the system refuses.
    virtual std::unique_ptr<Watch> watchFlags(FlagsHandler handler) = 0;
    // Address entries of all interfaces; nothing when the list cannot be read.
    virtual std::optional<std::vector<NetworkInterfaceAddress>> interfaceAddresses() = 0;
    // The IPv4 routing table as /proc/net/route text; nothing when it cannot be read.
    virtual std::optional<std::string> routeTableText() = 0;

    // The environment in force: the system's unless a test replaced it. Readers take it once
    // (the device manager at creation), so replace it before the first reader.
    static std::shared_ptr<NetworkEnvironment> shared();
    // nullptr restores the system environment.
    static void setShared(std::shared_ptr<NetworkEnvironment> environment);
};
