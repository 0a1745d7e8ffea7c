// A network environment that tests script: reachability flags, interface entries and routing
// table text are set by the test; a flags change reaches the watcher on the main context, as the
// system's does.
#pragma once

#include "platform/NetworkEnvironment.h"

#include <atomic>
#include <mutex>

namespace testing_support {

class FakeNetworkEnvironment final : public NetworkEnvironment {
  public:
    std::optional<uint32_t> currentFlags() override;
    std::unique_ptr<Watch> watchFlags(FlagsHandler handler) override;
    std::optional<std::vector<NetworkInterfaceAddress>> interfaceAddresses() override;
    std::optional<std::string> routeTableText() override;

    // Nothing makes currentFlags() (and so the monitor) fail.
    void setFlagsValue(std::optional<uint32_t> flags);
    void setInterfaces(std::optional<std::vector<NetworkInterfaceAddress>> entries);
    void setRouteTable(std::optional<std::string> text);
    // Sets the flags and tells the watcher on the main context (also when they did not change).
    void changeFlags(uint32_t flags);
    // Handler deliveries that have run on the main context.
    int deliveries() const { return deliveries_.load(); }
    // Called at each interface query made off the main thread, before it answers; a test can
    // hold a background decision there.
    void setBackgroundQueryHook(std::function<void()> hook);

    // Watches started so far, and how many of them on the main thread.
    int watchesStarted() const { return watchesStarted_.load(); }
    int watchesStartedOnMainThread() const { return watchesOnMain_.load(); }

    // Refuses to watch, so no monitor can be made.
    bool refuseWatch = false;

  private:
    struct Shared {
        std::mutex mutex;
        FlagsHandler handler;
    };
    mutable std::mutex mutex_;
    std::optional<uint32_t> flags_ = 0;
    std::optional<std::vector<NetworkInterfaceAddress>> interfaces_ =
        std::vector<NetworkInterfaceAddress>{};
    std::optional<std::string> routeTable_ = std::string();
    std::function<void()> backgroundQueryHook_;
    std::shared_ptr<Shared> watcher_ = std::make_shared<Shared>();
    std::atomic<int> deliveries_{0};
    std::atomic<int> watchesStarted_{0};
    std::atomic<int> watchesOnMain_{0};
};

// The environment every test process starts with: its monitor cannot be made, so the network
// status stays 0 and nothing is posted unless a test installs an environment of its own.
std::shared_ptr<FakeNetworkEnvironment> makeInertNetworkEnvironment();

}  // namespace testing_support
