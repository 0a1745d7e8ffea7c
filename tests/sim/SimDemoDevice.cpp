/*
 * Puts the simulated services together into one consistent demo account with two devices, and
 * drives the events its device sends. The constructor fills an account, passes it to the login
 * services and copies its tokens and devices to the others, so that a sign-in is accepted by each.
 * After that, tick() does the work: it reads what arrived on the web-server sockets, answers
 * camera turns, greets new sessions and pushes periodic events. The caller supplies the time to
 * tick(), on the scale used by setPushTimes.
 */
#include "sim/SimDemoDevice.h"

#include "sim/SimDemoFiles.h"
#include "sim/SimWebPages.h"

#include <glib.h>

#include <array>

namespace sim {

namespace {

// A device of the account, reached directly at the simulated device's address and port.
json boundDevice(Simulator& sim, const char* id, const char* name, const char* uuid,
                 const char* sn) {
    // The port goes in as text and is read at this moment, so the device server must already have
    // its port when the demo is built.
    return {{"deviceId", id},
            {"deviceName", name},
            {"deviceType", "N2"},
            {"uuid", uuid},
            {"sn", sn},
            {"connectType", 0},
            {"deviceIp", "127.0.0.1"},
            {"devicePort", std::to_string(sim.device().port())},
            {"online", 1}};
}

}  // namespace

SimDemoDevice::SimDemoDevice(Simulator& sim)
    : device_(std::make_unique<SimDeviceServices>(sim)),
      accounts_(std::make_unique<SimAccountServices>(sim)),
      sockets_(std::make_unique<SimDeviceSockets>(sim.device())),
      cloudDisks_(std::make_unique<SimCloudDiskServices>(sim)) {
    SimLoginServices::Account account;
    account.devices = json::array(
        {boundDevice(sim, SimDeviceServices::kDeviceId, "Study NAS", SimDeviceServices::kP2PUUID,
                     "SN-SIM-0001"),
         boundDevice(sim, kSecondDeviceId, kSecondDeviceName, "SIMP2PUUID0002", "SN-SIM-0002")});
    // The second device has a token of its own. It is given both to the login account here and to
    // the account services below; with only one of them, sign-in and gateway would disagree about
    // it.
    account.deviceTokens[kSecondDeviceId] = kSecondDeviceToken;
    // The account is passed on with its devices and tokens filled in, so these steps come first.
    // The bind services further down are built from this login and need it to exist.
    login_ = std::make_unique<SimLoginServices>(sim, *device_, account);
    device_->setData(SimDeviceServices::Endpoint::Functions, functions());
    // The device's own user, whom the program takes as the account on such a device, is the
    // demo account's.
    device_->setData(SimDeviceServices::Endpoint::LocalUser,
                     {{"user_id", account.userId}, {"cloud_phone", account.phone}});
    // The account services accept the signed-in account's tokens and list its device.
    accounts_->setAccessToken(account.accessToken);
    accounts_->setDeviceToken(account.deviceToken);
    accounts_->addDeviceToken(kSecondDeviceToken);
    accounts_->setBoundDevices(account.devices);
    // The cloud's disk questions about this account's device: bound to the account, with a
    // default disk set on the first of its two disks.
    cloudDisks_->setAccessToken(account.accessToken);
    cloudDisks_->setDeviceId(SimDeviceServices::kDeviceId);
    cloudDisks_->setBindAnswer(28011);
    // The label must equal a "diskLable" of the list set next, or no disk would be marked as the
    // default.
    cloudDisks_->setDefaultDisk("sda1");
    // The LL suffix makes the products 64-bit: 2048 * 1024 * 1024 * 1024 is 2 to the 41st, too
    // large for a 32-bit int.
    cloudDisks_->setDiskList({{"disks", json::array({{{"diskLable", "sda1"},
                                                      {"name", "Internal disk"},
                                                      {"size", 2048LL * 1024 * 1024 * 1024},
                                                      {"used", 860LL * 1024 * 1024 * 1024}},
                                                     {{"diskLable", "sdb1"},
                                                      {"name", "Backup disk"},
                                                      {"size", 4096LL * 1024 * 1024 * 1024},
                                                      {"used", 1200LL * 1024 * 1024 * 1024}}})}});
    cloudDisks_->setInfo({{"model", "N2"}, {"version", "2.4.1"}, {"name", "Study NAS"}});
    // Web server, file transfer and WebSocket server all listen on the device's one port.
    const int port = sim.device().port();
    accounts_->setDevicePorts(
        {{"nginx_port", port}, {"filecloud_transfer_port", port}, {"ws_server_port", port}});
    cameras_ = std::make_unique<SimCameraServices>(sim, *device_);
    // The device's web server has the camera page; the cloud has its web sign-in.
    SimWebPages::serve(sim.device());
    binding_ = std::make_unique<SimCloudBindServices>(sim, *login_);
    accounts_->setAlbumSetting({{"defaultPath", albumPath()}, {"saveType", 1}});
    apps_ = std::make_unique<SimDeviceApps>(sim);
    apps_->setContainers(containers());
}

json SimDemoDevice::containers() {
    return json::array({{{"id", "c0ffee01"},
                         {"name", "photo-index"},
                         {"image", "demo/photo-index:2.1"},
                         {"state", "running"}},
                        {{"id", "c0ffee02"},
                         {"name", "media-server"},
                         {"image", "demo/media-server:5.0"},
                         {"state", "running"}},
                        {{"id", "c0ffee03"},
                         {"name", "backup-nightly"},
                         {"image", "demo/backup:1.4"},
                         {"state", "exited"}}});
}

std::string SimDemoDevice::albumPath() {
    return std::string(SimDemoFiles::kUserSpace) + "/Pictures";
}

SimDemoDevice::~SimDemoDevice() = default;

json SimDemoDevice::functions() {
    return {{"func", {{"newUploadMode", 1}, {"supportGlobalMode", 1}, {"transcoder", 1}}}};
}

// The new times apply from the next greeting or event that gets scheduled; moments already set
// stay.
void SimDemoDevice::setPushTimes(double firstDelay, double period) {
    firstDelay_ = firstDelay;
    period_ = period;
}

void SimDemoDevice::tick(double now) {
    // Cameras the program asked to turn say that they did.
    size_t seen = 0;
    // The counter numbers the texts across all sessions in order, and textsSeen_ is the total of
    // the previous tick. With 3 texts handled before and 4 now, numbers 0 to 2 are skipped and
    // only number 3 is answered.
    for (const auto& session : sockets_->sessions(SimSocketKind::WebServer)) {
        for (const std::string& text : session.texts) {
            if (seen++ < textsSeen_) continue;
            // Parsing without exceptions: a malformed text gives a discarded value, which is no
            // object, so textOf returns an empty string and the text is passed over.
            const json request = json::parse(text, nullptr, false);
            const auto textOf = [&request](const char* key) {
                auto it = request.is_object() ? request.find(key) : request.end();
                return it != request.end() && it->is_string() ? it->get<std::string>()
                                                              : std::string();
            };
            if (textOf("cmd") != "camera.ptz") continue;
            // event() returns text, so it is parsed back to add the direction and then written out
            // again. "ptz" becomes "camera.ptz", the same name as the command.
            json turned = json::parse(
                SimCameraServices::event(textOf("cameraId"), "ptz", g_get_real_time() / 1000000),
                nullptr, false);
            turned["direction"] = textOf("direction");
            // Counts only pushes the sockets accepted, here and below.
            if (sockets_->pushText(SimSocketKind::WebServer, turned.dump())) ++pushed_;
        }
    }
    textsSeen_ = seen;

    // A socket counts once the program's hello has arrived on it.
    const auto sessions = sockets_->sessions(SimSocketKind::WebServer);
    size_t greeted = 0;
    for (const auto& session : sessions) greeted += session.texts.empty() ? 0 : 1;
    // A further greeted session restarts both timers. With a first delay of 2 and a period of 5, a
    // hello seen at 10 sets the greeting for 12 and the first event for 15.
    if (greeted > greetedSessions_) {
        greetedSessions_ = greeted;
        greetAt_ = now + firstDelay_;
        nextEventAt_ = now + period_;
    }
    // A negative time means nothing is pending. It is cleared before the push, so a greeting that
    // finds no open socket is not tried again.
    if (greetAt_ >= 0 && now >= greetAt_) {
        greetAt_ = -1;
        if (sockets_->pushText(SimSocketKind::WebServer, greeting())) ++pushed_;
    }
    if (nextEventAt_ >= 0 && now >= nextEventAt_) {
        // Counted from now and not from the missed moment, so a late tick sends one event instead
        // of a burst to catch up.
        nextEventAt_ = now + period_;
        const int64_t unixSeconds = g_get_real_time() / 1000000;
        // The event number advances only on success, so an event that could not be sent is the
        // next one tried, a period later.
        if (sockets_->pushText(SimSocketKind::WebServer, deviceEvent(events_, unixSeconds))) {
            ++events_;
            ++pushed_;
        }
    }
}

size_t SimDemoDevice::pushed() const {
    return pushed_;
}

std::string SimDemoDevice::greeting() {
    return json{{"event", "demo.hello"}, {"message", "Hello from the demo device"}}.dump();
}

// Cycles through the four kinds by number: 0 is the storage event, 3 the photos event, and 5 % 4 =
// 1 the temperature event.
std::string SimDemoDevice::deviceEvent(size_t n, int64_t unixSeconds) {
    const std::array<json, 4> kinds = {
        json{{"event", "storage.usage"}, {"pool", "pool1"}, {"usedPercent", 42}},
        json{{"event", "system.temperature"}, {"sensor", "cpu"}, {"celsius", 41}},
        json{{"event", "camera.motion"}, {"cameraId", "cam-01"}},
        json{{"event", "photos.indexed"}, {"album", "Camera"}, {"count", 12}}};
    // A copy, because the table is constant and the time has to be added.
    json event = kinds[n % kinds.size()];
    event["time"] = unixSeconds;
    return event.dump();
}

}  // namespace sim
