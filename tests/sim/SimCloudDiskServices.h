// The cloud's answers to the desktop page's binding and disk questions:
//  - cloud POST "/app/api/cloud/v3/accountIsBind": the bind check, answered with the scripted
//    code and data (after checking that "ak" is the account's token);
//  - the cloud gateway proxy with "x-service" "lprocd", routes "/pcnas/disk/list",
//    "/pcnas/disk/status", "/pcnas/disk/update" and "/pcnas/info": the device's storage service
//    reached through the cloud, checking the "accessToken" and "deviceId" query items; once a
//    default disk is known (setDefaultDisk or an update), each disk of the list carries
//    "isDefault".
// The account's device list is SimAccountServices' (setBoundDevices).
//
//   sim::SimCloudDiskServices disks(sim);
//   disks.setBindAnswer(28009, {{"phone", "138"}});
//   disks.setDefaultDiskSet(false);
#pragma once

#include "sim/Simulator.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

class SimCloudDiskServices {
  public:
    static constexpr int64_t kBadAccessToken = 10010;
    static constexpr int64_t kUnknownDevice = 10040;  // "device not found"
    static constexpr int64_t kWrongService = 10041;   // "x-service must be lprocd"

    // Installs the endpoints on the simulator's cloud (the simulator must be started).
    explicit SimCloudDiskServices(Simulator& sim);

    // --- What it accepts (defaults "sim-access-token" and "sim-device-1").
    void setAccessToken(const std::string& token);
    void setDeviceId(const std::string& deviceId);

    // --- What it answers.
    void setBindAnswer(int64_t code, const json& data = json::object());
    // The disk-status reply: data {"status": set}.
    void setDefaultDiskSet(bool set);
    // The disk the list marks with "isDefault" (and the status reports as set); an accepted
    // update moves the mark to its "diskRoot".
    void setDefaultDisk(const std::string& diskLable);
    // Answers one storage route (such as "/pcnas/disk/status") with a failure instead.
    void failRoute(const std::string& xRoute, int64_t code, const json& data = json::object());
    void setDiskList(const json& data);
    void setInfo(const json& data);

    // --- What it received: the "diskRoot" of each accepted update, in order.
    std::vector<std::string> diskUpdates() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
