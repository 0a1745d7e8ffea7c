#include "platform/ZMPPCEngine.h"

#include "platform/BuildSettings.h"

#include <mutex>
#include <utility>

std::shared_ptr<ZMPPCEngine> ZMPPCEngine::singlePPCEngine() {
    static std::mutex mutex;
    static std::shared_ptr<ZMPPCEngine> engine;
    std::lock_guard<std::mutex> lock(mutex);
    if (!engine) engine = std::make_shared<ZMPPCEngine>();
    return engine;
}

std::shared_ptr<const LanDiscovery::Run> ZMPPCEngine::ppcAcquireLocalAreaDevicesWithComplateB(
    std::function<void(const json& devices)> completion) {
    return LanDiscovery::discover(BuildSettings::shared().lanProbeTargets,
                                  LanDiscovery::kDefaultWindowSeconds, std::move(completion));
}
