/*
 * Gives network code scripted flags, interfaces and routing text in place of the system's. Queries
 * read the stored values under one mutex, while the watcher's handler lives in a separate shared
 * block with its own mutex. A flags change stores the value first and then delivers it on the main
 * context.
 */
#include "support/FakeNetworkEnvironment.h"

#include "platform/Dispatch.h"

namespace testing_support {

namespace {

// Ends the watch by running its callback on destruction, so the holder controls how long the
// handler stays set.
class FakeWatch final : public NetworkEnvironment::Watch {
  public:
    explicit FakeWatch(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}
    ~FakeWatch() override { onEnd_(); }

  private:
    std::function<void()> onEnd_;
};

}  // namespace

std::optional<uint32_t> FakeNetworkEnvironment::currentFlags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flags_;
}

std::unique_ptr<NetworkEnvironment::Watch> FakeNetworkEnvironment::watchFlags(
    FlagsHandler handler) {
    // Counted before the refusal, so refused attempts are included.
    ++watchesStarted_;
    if (dispatch::isMainThread()) ++watchesOnMain_;
    if (refuseWatch) return nullptr;
    // The watch shares ownership of this block, so it can clear the handler even after the
    // environment is gone.
    auto shared = watcher_;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->handler = std::move(handler);
    }
    return std::make_unique<FakeWatch>([shared] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->handler = nullptr;
    });
}

std::optional<std::vector<NetworkInterfaceAddress>> FakeNetworkEnvironment::interfaceAddresses() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!dispatch::isMainThread()) hook = backgroundQueryHook_;
    }
    // Runs with the mutex free, so a hook may block or call the setters. The interfaces are read
    // afterwards and include what changed meanwhile.
    if (hook) hook();
    std::lock_guard<std::mutex> lock(mutex_);
    return interfaces_;
}

std::optional<std::string> FakeNetworkEnvironment::routeTableText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return routeTable_;
}

void FakeNetworkEnvironment::setFlagsValue(std::optional<uint32_t> flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    flags_ = flags;
}

void FakeNetworkEnvironment::setInterfaces(
    std::optional<std::vector<NetworkInterfaceAddress>> entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    interfaces_ = std::move(entries);
}

void FakeNetworkEnvironment::setRouteTable(std::optional<std::string> text) {
    std::lock_guard<std::mutex> lock(mutex_);
    routeTable_ = std::move(text);
}

void FakeNetworkEnvironment::setBackgroundQueryHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    backgroundQueryHook_ = std::move(hook);
}

void FakeNetworkEnvironment::changeFlags(uint32_t flags) {
    setFlagsValue(flags);
    dispatch::main([shared = watcher_, flags, this] {
        FlagsHandler handler;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Looked up at delivery, so a watch ended in the meantime gets no call.
            handler = shared->handler;
        }
        if (handler) handler(flags);
        // Raised after the handler returns, and also when there was none, so a test can wait on
        // it.
        ++deliveries_;
    });
}

std::shared_ptr<FakeNetworkEnvironment> makeInertNetworkEnvironment() {
    auto environment = std::make_shared<FakeNetworkEnvironment>();
    // Differs from the default 0, which is a successful answer with no flags set.
    environment->setFlagsValue(std::nullopt);
    return environment;
}

}  // namespace testing_support
