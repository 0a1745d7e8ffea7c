// The transfer engine of the program. For now it offers the discovery of devices on the local
// network.
#pragma once

#include "platform/LanDiscovery.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

class ZMPPCEngine {
  public:
    using json = nlohmann::ordered_json;

    // The process's engine, made on first use.
    static std::shared_ptr<ZMPPCEngine> singlePPCEngine();

    // Devices on the local network: an array of objects with at least the texts "id" and "ip",
    // empty when none answered. The probe goes to the "lanProbeTargets" setting; the completion
    // runs once, on the main context. The returned handle lets a caller watch the answers come in.
    std::shared_ptr<const LanDiscovery::Run> ppcAcquireLocalAreaDevicesWithComplateB(
        std::function<void(const json& devices)> completion);
};
