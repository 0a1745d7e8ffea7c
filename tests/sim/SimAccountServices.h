// The account's and the device's single services, installed on a running simulator:
//  - gateway proxy (cloud and device) routes "/olmcloud/v1/device/appInfo" (service ports),
//    "/olmcloud/v1/photoAlbum/gallery/setting" and ".../batchCreate" (photo albums), checking
//    "kid" (and, through the cloud, the "accessToken" query item);
//  - GET "/user/other/v1/latestErrCodeDetail" (cloud and device): the error-code table;
//  - cloud POST "/user/v1/upload": the account picture, a multipart upload; answers data
//    {"avatar": address};
//  - cloud POST "/account/app/cloud/v1/updateUserInfo": the profile ("ak", "nickname",
//    "uesrImage");
//  - cloud POST "/app/api/cloud/v2/accountBindList": the account's bound devices, one page.
// The cloud answers with "code"/"msg", the device gateway with "error_code"/"error_msg".
//
//   sim::Simulator sim; sim.start();
//   sim::SimAccountServices account(sim);
//   account.setDevicePorts({{"nginx_port", 5000}});
#pragma once

#include "sim/Simulator.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One part of a multipart/form-data body.
struct SimMultipartPart {
    std::string name;
    std::string fileName;
    std::string contentType;  // the part's own Content-Type, "" when it has none
    std::string data;
};

// The parts of a multipart/form-data body with the given boundary; nothing when it is not well
// formed (no opening delimiter, a part without its blank line, no closing delimiter).
std::optional<std::vector<SimMultipartPart>> parseMultipart(const std::string& body,
                                                            const std::string& boundary);

class SimAccountServices {
  public:
    // Codes of its refusals.
    static constexpr int64_t kBadAccessToken = 10010;  // "access token invalid"
    static constexpr int64_t kBadDeviceToken = 10011;  // "kid invalid"
    static constexpr int64_t kNoUploadFile = 10020;    // "no file in upload"
    static constexpr int64_t kBadAlbumPaths = 10030;   // "path must be a list"

    // Installs the services on the simulator's cloud and device (the simulator must be started).
    explicit SimAccountServices(Simulator& sim);

    // --- What it accepts and answers (defaults: "sim-access-token", "sim-kid").
    void setAccessToken(const std::string& token);
    void setDeviceToken(const std::string& token);
    // Another device's token, accepted besides the one above.
    void addDeviceToken(const std::string& token);
    std::string accessToken() const;
    std::string deviceToken() const;
    // Data of the ports reply.
    void setDevicePorts(const json& data);
    // Data of the error-code table reply.
    void setErrCodeTable(const json& data);
    // Data of the photo-album setting reply.
    void setAlbumSetting(const json& data);
    // The account's bound devices, in order (entries with "deviceId").
    void setBoundDevices(const json& devices);

    // --- What it received.
    // The picture part of each accepted upload, in order.
    std::vector<SimMultipartPart> avatarUploads() const;
    // The profile as last updated: the members the last update carried besides "ak".
    json profile() const;
    // The path lists of each accepted album creation, in order.
    std::vector<json> albumBatches() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace sim
