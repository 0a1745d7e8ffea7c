// The cameras the simulated device manages: their list and their removal (gateway routes
// "/olmcloud/v1/camera/list" and "/olmcloud/v1/camera/delete", which the desktop page uses), a
// still frame of each (GET "/camera/v1/snapshot?id=<id>", an SVG
// picture of the camera's view with the time on it, which the camera page shows and refreshes),
// and the events a camera reports on the device's web-server socket. Answered on both servers,
// like the other device services: the camera page comes from the device's own web server, or
// from the program's server, whose calls reach the device through the program's gateway.
//
//   sim::SimCameraServices cameras(sim, services);
//   cameras.pushEvent(sockets, "cam-01", "motion");
#pragma once

#include "sim/SimDeviceServices.h"
#include "sim/SimDeviceSockets.h"
#include "sim/Simulator.h"

#include <memory>
#include <string>

namespace sim {

class SimCameraServices {
  public:
    static constexpr const char* kListRoute = "/olmcloud/v1/camera/list";
    // {"id"}: the camera is taken off the device; an unknown one gets kNoSuchCamera.
    static constexpr const char* kDeleteRoute = "/olmcloud/v1/camera/delete";
    static constexpr int64_t kNoSuchCamera = 40404;
    static constexpr const char* kSnapshotPath = "/camera/v1/snapshot";

    SimCameraServices(Simulator& sim, SimDeviceServices& device);

    // The cameras, each {"id", "name", "model", "online", "resolution", "location"}.
    json cameras() const;
    void setCameras(const json& cameras);
    static json defaultCameras();

    // The event a camera reports: {"event": "camera.<kind>", "cameraId", "time"}.
    static std::string event(const std::string& cameraId, const std::string& kind,
                             int64_t unixSeconds);
    // Pushes that event on the newest web-server socket; false when none is open.
    static bool pushEvent(SimDeviceSockets& sockets, const std::string& cameraId,
                          const std::string& kind);

    // The still frame of a camera (an SVG document); "" for a camera that does not exist.
    std::string snapshot(const std::string& cameraId, int64_t unixSeconds) const;
    static std::string snapshotOf(const json& cameras, const std::string& cameraId,
                                  int64_t unixSeconds);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
