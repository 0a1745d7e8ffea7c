// The device's applications as the desktop page and the movie wall meet them, installed on the
// device's gateway (x-route, with a "kid" in the body):
//  - "/olmcloud/v1/docker/containers": the containers the device runs, data {"containers": [{"id",
//    "name", "image", "state"}]} ("state" "running" or "exited"); their logs are SimFileServices';
//  - "/olmcloud/v1/media/config/getPlayer" (x-service "olm-media"): the device's player setting,
//    data {"type", "player"} (type 1: videos open in the player application named by "player").
// A request without a "kid" is refused with kNoDeviceToken.
//
//   sim::SimDeviceApps apps(sim);
//   apps.setPlayerSetting(1, "/home/me/bin/vlc");
#pragma once

#include "sim/Simulator.h"

#include <memory>
#include <string>

namespace sim {

class SimDeviceApps {
  public:
    static constexpr const char* kContainersRoute = "/olmcloud/v1/docker/containers";
    static constexpr const char* kPlayerRoute = "/olmcloud/v1/media/config/getPlayer";
    static constexpr int64_t kNoDeviceToken = 10011;  // "kid invalid"

    // Installs the routes on the simulator's device (the simulator must be started).
    explicit SimDeviceApps(Simulator& sim);

    // The data of the container list reply.
    void setContainers(const json& containers);
    // The device's player setting.
    void setPlayerSetting(int64_t type, const std::string& player);
    // How many times the player setting was asked for.
    size_t playerRequests() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
