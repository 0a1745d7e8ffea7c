/*
 * Answers questions about the machine's network: reachability flags from GIO's monitor, interface
 * entries from getifaddrs, and the text of the routing table. A one-time query and a watch use the
 * same mapping from monitor state to flags, so both give a state the same meaning. A watch
 * connects two monitor signals; either one posts a task to the main thread, which checks that the
 * watch still lives and reads the flags afresh. The interface and route reads keep nothing between
 * calls and return nullopt when reading fails, which differs from an empty result.
 */
#include "platform/SystemNetworkEnvironment.h"

#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/Liveness.h"
#include "platform/ThreadCheck.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

uint32_t readMonitorFlags() {
    GNetworkMonitor* monitor = g_network_monitor_get_default();  // process-wide, not owned
    return SystemNetworkEnvironment::flagsFromMonitorState(
        g_network_monitor_get_network_available(monitor) != FALSE,
        g_network_monitor_get_connectivity(monitor));
}

// Shared by the signal connections and the watch; the handler runs only while the watch lives.
struct WatchState {
    // Set before the signals are connected and revoked when the watch goes, so a relayed task can
    // tell whether it may still call the handler.
    Liveness::Token watch;
    NetworkEnvironment::FlagsHandler handler;
};

using StateRef = std::shared_ptr<WatchState>;

// The monitor signals in the context it was made in; the handler always runs on the main one,
// with the flags read there.
void relayToMain(const StateRef& state) {
    // The task holds its own reference, so the state survives a watch destroyed while the task is
    // queued. A change that raises both signals posts two tasks, so the handler must accept the
    // same flags twice.
    dispatch::main([state] {
        if (!state->watch.expired()) state->handler(readMonitorFlags());
    });
}

void onNetworkChanged(GNetworkMonitor*, gboolean, gpointer data) {
    relayToMain(*static_cast<StateRef*>(data));
}

void onConnectivityChanged(GObject*, GParamSpec*, gpointer data) {
    relayToMain(*static_cast<StateRef*>(data));
}

void deleteStateRef(gpointer data, GClosure*) {
    delete static_cast<StateRef*>(data);
}

class MonitorWatch final : public NetworkEnvironment::Watch {
  public:
    MonitorWatch(GNetworkMonitor* monitor, StateRef state)
        : monitor_(retainRef(monitor)), state_(std::move(state)) {
        state_->watch = liveness_.token();
        // Each connection gets a StateRef of its own on the heap, which GLib hands to
        // deleteStateRef when the connection's closure goes away.
        changedId_ =
            g_signal_connect_data(monitor_.get(), "network-changed", G_CALLBACK(onNetworkChanged),
                                  new StateRef(state_), deleteStateRef, GConnectFlags(0));
        connectivityId_ = g_signal_connect_data(
            monitor_.get(), "notify::connectivity", G_CALLBACK(onConnectivityChanged),
            new StateRef(state_), deleteStateRef, GConnectFlags(0));
    }
    ~MonitorWatch() override {
        // Revoking comes first: disconnecting stops new signals but does not recall tasks already
        // queued for the main thread.
        liveness_.revoke();
        if (changedId_) g_signal_handler_disconnect(monitor_.get(), changedId_);
        if (connectivityId_) g_signal_handler_disconnect(monitor_.get(), connectivityId_);
    }
    MonitorWatch(const MonitorWatch&) = delete;
    MonitorWatch& operator=(const MonitorWatch&) = delete;

    bool connected() const { return changedId_ != 0 && connectivityId_ != 0; }

  private:
    GObjectRef<GNetworkMonitor> monitor_;
    StateRef state_;
    gulong changedId_ = 0;
    gulong connectivityId_ = 0;
    Liveness liveness_;
};

std::string dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return {};
    return text;
}

}  // namespace

SystemNetworkEnvironment::SystemNetworkEnvironment(std::string routeTablePath)
    : routeTablePath_(std::move(routeTablePath)) {}

uint32_t SystemNetworkEnvironment::flagsFromMonitorState(bool networkAvailable,
                                                         GNetworkConnectivity connectivity) {
    using namespace reachability_flag;
    if (!networkAvailable) return 0;
    switch (connectivity) {
        case G_NETWORK_CONNECTIVITY_LOCAL:
            return 0;
        case G_NETWORK_CONNECTIVITY_PORTAL:
            // kReachable is set here too, so testing that bit alone would take a captive portal
            // for a working connection; the other two bits must be looked at as well.
            return kReachable | kConnectionRequired | kInterventionRequired;
        case G_NETWORK_CONNECTIVITY_LIMITED:
        case G_NETWORK_CONNECTIVITY_FULL:
        // A connectivity value unknown to this switch counts as reachable, since the network was
        // already found available above.
        default:
            return kReachable;
    }
}

std::optional<uint32_t> SystemNetworkEnvironment::currentFlags() {
    return readMonitorFlags();
}

std::unique_ptr<NetworkEnvironment::Watch> SystemNetworkEnvironment::watchFlags(
    FlagsHandler handler) {
    // The system's monitor signals on the context it was made on: the main one.
    ORVALLE_ASSERT_MAIN_THREAD();
    if (!handler) return nullptr;
    auto state = std::make_shared<WatchState>();
    state->handler = std::move(handler);
    auto watch = std::make_unique<MonitorWatch>(g_network_monitor_get_default(), state);
    // If just one signal was connected, destroying the watch on this return disconnects it.
    if (!watch->connected()) return nullptr;
    return watch;
}

std::optional<std::vector<NetworkInterfaceAddress>> SystemNetworkEnvironment::interfaceAddresses() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        console::warning(std::string("getifaddrs: ") + std::strerror(errno));
        return std::nullopt;
    }
    InterfaceListRef list(raw);
    std::vector<NetworkInterfaceAddress> entries;
    for (const ifaddrs* it = list.get(); it; it = it->ifa_next) {
        NetworkInterfaceAddress entry;
        entry.name = it->ifa_name ? it->ifa_name : "";
        // Entries of other families stay in the list with ipv4 false. An interface has one entry
        // per address, so names can repeat, and ifa_addr may be null.
        entry.ipv4 = it->ifa_addr && it->ifa_addr->sa_family == AF_INET;
        entry.flags = it->ifa_flags;
        // On Linux the broadcast address shares its storage with the peer address of a
        // point-to-point link; IFF_BROADCAST tells which one is there.
        if (entry.ipv4 && (it->ifa_flags & IFF_BROADCAST) && it->ifa_broadaddr &&
            it->ifa_broadaddr->sa_family == AF_INET) {
            std::string broadcast = dotted(it->ifa_broadaddr);
            if (!broadcast.empty()) entry.broadcast = broadcast;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> SystemNetworkEnvironment::routeTableText() {
    // /proc files report no size, so read up to the limit and refuse anything beyond it.
    std::ifstream in(routeTablePath_, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[4096];
    // A short last read fails but still delivers bytes, hence the gcount test: 5000 bytes arrive
    // as 4096, then 904 with the stream failed, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > kRouteTableLimit) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return text;
}
