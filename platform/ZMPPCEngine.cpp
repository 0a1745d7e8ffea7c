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

// The middleware server comes with the transfer engine's workers; until they are built the
// engine reports that it does not serve, which the transfer manager handles like a taken port.
int ZMPPCEngine::ppcInitHttpServerWithPort(int, const std::string&, const std::string&,
                                           std::shared_ptr<OVPPCDataReader>,
                                           std::function<void(const std::string&)> logBlock) {
    if (logBlock) logBlock("transfer middleware is not available in this build");
    return -1;
}

void ZMPPCEngine::ppcDestoryHttpServer() {}

bool ZMPPCEngine::isLocalAreaWithDevice(const std::string&, uint16_t) {
    return false;
}

std::string ZMPPCEngine::requestSecret() const {
    return std::string();
}
