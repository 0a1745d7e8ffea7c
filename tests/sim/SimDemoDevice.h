// The demo account and its devices, as a person trying the program meets them: the cloud signs the
// account in and lists its two devices (the second, kSecondDeviceId, has a token of its own and is
// served by the same simulated device, so a person can switch between them), the device answers
// the login chain, its service ports all lead
// to the simulated device's one HTTP port (so the program's link check finds it on the local
// network and opens both WebSockets there), and it offers the web-server socket
// ("supportGlobalMode" in its function list). The bound device carries the device's address and
// port, as a device reached directly does. The cloud answers the desktop page's binding and disk
// questions for the account and its device (bound, a default disk set, two disks). Its photo album
// is the user's Pictures folder; it runs three containers and plays videos in the built-in
// player until a test sets its player setting (apps()). The device
// manages two cameras and serves its own copy of the web bundle (the camera page); the cloud
// serves its web sign-in that binds an account to the device.
//
// With pushes turned on, the device greets each new web-server socket with a demo event a few
// seconds after the program's hello, and then sends a device event every period.
//
//   sim::Simulator sim;  sim.start();
//   sim::SimDemoDevice demo(sim);
//   demo.login().setDemo(true);
//   ... sign in with demo.login().account() ...
//   demo.sockets().pushText(sim::SimSocketKind::WebServer, R"({"event":"x"})");
#pragma once

#include "sim/SimAccountServices.h"
#include "sim/SimCameraServices.h"
#include "sim/SimCloudBindServices.h"
#include "sim/SimCloudDiskServices.h"
#include "sim/SimDeviceApps.h"
#include "sim/SimDeviceServices.h"
#include "sim/SimDeviceSockets.h"
#include "sim/SimLoginServices.h"
#include "sim/Simulator.h"

#include <cstddef>
#include <memory>
#include <string>

namespace sim {

class SimDemoDevice {
  public:
    // Installs the services on `sim`, which must be running.
    explicit SimDemoDevice(Simulator& sim);
    ~SimDemoDevice();
    SimDemoDevice(const SimDemoDevice&) = delete;
    SimDemoDevice& operator=(const SimDemoDevice&) = delete;

    SimDeviceServices& device() { return *device_; }
    SimAccountServices& accounts() { return *accounts_; }
    SimDeviceSockets& sockets() { return *sockets_; }
    SimLoginServices& login() { return *login_; }
    SimCameraServices& cameras() { return *cameras_; }
    SimCloudBindServices& binding() { return *binding_; }
    SimCloudDiskServices& cloudDisks() { return *cloudDisks_; }
    SimDeviceApps& apps() { return *apps_; }

    // The demo device's containers: id, name, image and state of each.
    static json containers();
    // The device path of the demo's photo album.
    static std::string albumPath();

    // The device's function list: the features the demo device offers.
    static json functions();

    // The account's second device and its token.
    static constexpr const char* kSecondDeviceId = "sim-dev-002";
    static constexpr const char* kSecondDeviceToken = "sim-demo-kid-2";
    static constexpr const char* kSecondDeviceName = "Living Room NAS";

    // --- Demo pushes on the web-server socket. `tick` is called about once a second with the
    // seconds since any fixed start; a socket that has sent its hello gets the greeting
    // `firstDelay` seconds later and a device event every `period` seconds after that. Each new
    // socket (a reconnect) starts over. A camera the program asked to turn reports that it
    // turned at the next tick.
    void setPushTimes(double firstDelay, double period);
    void tick(double now);
    // Texts pushed so far.
    size_t pushed() const;

    // The greeting, and the n-th periodic device event (n from 0) at `unixSeconds`.
    static std::string greeting();
    static std::string deviceEvent(size_t n, int64_t unixSeconds);

  private:
    std::unique_ptr<SimDeviceServices> device_;
    std::unique_ptr<SimAccountServices> accounts_;
    std::unique_ptr<SimDeviceSockets> sockets_;
    std::unique_ptr<SimLoginServices> login_;
    std::unique_ptr<SimCameraServices> cameras_;
    std::unique_ptr<SimCloudBindServices> binding_;
    std::unique_ptr<SimCloudDiskServices> cloudDisks_;
    std::unique_ptr<SimDeviceApps> apps_;

    double firstDelay_ = 3.0;
    double period_ = 30.0;
    size_t greetedSessions_ = 0;  // web-server sockets seen saying hello
    double greetAt_ = -1;         // when the greeting is due; < 0: none due
    double nextEventAt_ = -1;     // when the next device event is due; < 0: none
    size_t events_ = 0;
    size_t pushed_ = 0;
    size_t textsSeen_ = 0;  // texts of the web-server sockets read for camera requests
};

}  // namespace sim
