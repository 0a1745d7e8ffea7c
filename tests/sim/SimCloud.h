// The simulated cloud service. It answers what tests script on it; the cloud's own endpoints
// (bind list, device status, account) belong here as they are needed.
#pragma once

#include "sim/SimServer.h"

#include "platform/BuildSettings.h"

namespace sim {

class SimCloud : public SimServer {
  public:
    SimCloud();

    // `base` with its cloud API and image bases (production and test) pointing at this server.
    BuildSettings settingsPointingHere(BuildSettings base) const;
    // Makes the program's build settings point at this server (call while no request runs).
    void pointBuildSettingsHere() const;
};

}  // namespace sim
