// The device-and-cloud simulator in one piece: starts the fake cloud and the fake device, each a
// loopback HTTP server on a free port, and gives their base addresses.
//
//   sim::Simulator sim;
//   sim.start();
//   sim.device().script("POST", "/olmcloud/v1/x", sim::resultReply(sim::KeyConvention::Code, 0, "",
//   data)); sim.cloud().setSignaturePolicy(sim::SignaturePolicy::RejectWrong);
//   ... drive the program at sim.deviceBaseUrl() / sim.cloudBaseUrl() ...
//   auto seen = sim.device().lastRequest("/olmcloud/v1/x");  // method, query, headers, body
#pragma once

#include "sim/SimCloud.h"
#include "sim/SimDevice.h"

#include <cstdint>
#include <string>

namespace sim {

class Simulator {
  public:
    Simulator() = default;
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts both servers, each on the given port or a free one (0). False when either cannot
    // listen.
    [[nodiscard]] bool start(uint16_t cloudPort = 0, uint16_t devicePort = 0);
    void stop();

    SimCloud& cloud() { return cloud_; }
    SimDevice& device() { return device_; }
    std::string cloudBaseUrl() const { return cloud_.baseUrl(); }
    std::string deviceBaseUrl() const { return device_.baseUrl(); }

    // Points the program's cloud bases at the simulated cloud.
    void pointBuildSettingsAtCloud() const { cloud_.pointBuildSettingsHere(); }

  private:
    SimCloud cloud_;
    SimDevice device_;
};

}  // namespace sim
