#include "platform/NetworkEnvironment.h"

#include "platform/SystemNetworkEnvironment.h"

#include "platform/SharedSlot.h"

namespace {

SharedSlot<NetworkEnvironment>& slot() {
    static SharedSlot<NetworkEnvironment> environment;
    return environment;
}

}  // namespace

std::shared_ptr<NetworkEnvironment> NetworkEnvironment::shared() {
    // The system environment is made only when asked for, so a test that installs its own
    // never touches the machine's network monitor.
    return slot().getOrMake([] { return std::make_shared<SystemNetworkEnvironment>(); });
}

void NetworkEnvironment::setShared(std::shared_ptr<NetworkEnvironment> environment) {
    slot().set(std::move(environment));
}
