#include "platform/NetworkEnvironment.h"

#include "platform/SystemNetworkEnvironment.h"

#include <mutex>

namespace {

std::mutex& slotMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<NetworkEnvironment>& slot() {
    static std::shared_ptr<NetworkEnvironment> environment;
    return environment;
}

}  // namespace

std::shared_ptr<NetworkEnvironment> NetworkEnvironment::shared() {
    std::lock_guard<std::mutex> lock(slotMutex());
    // The system environment is made only when asked for, so a test that installs its own
    // never touches the machine's network monitor.
    if (!slot()) slot() = std::make_shared<SystemNetworkEnvironment>();
    return slot();
}

void NetworkEnvironment::setShared(std::shared_ptr<NetworkEnvironment> environment) {
    std::lock_guard<std::mutex> lock(slotMutex());
    slot() = std::move(environment);
}
