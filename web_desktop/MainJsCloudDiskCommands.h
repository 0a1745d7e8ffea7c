// The desktop page's cloud-disk commands ("webType" 0): 1004 whether the account is bound to the
// device and in which state, 1005 the disk list, 1006 whether a default disk is set, 1007 set the
// default disk, 1008 the storage service's information. They ask the cloud (its bind check and
// its gateway proxy to the device's storage service "lprocd") with only the token and ids the
// page passed, never the signed-in session's, and answer in shape E with empty texts.
#pragma once

#include "web_desktop/MainJsInterface.h"

#include <cstdint>
#include <functional>
#include <string>

class MainJsCloudDiskCommands {
  public:
    using json = nlohmann::ordered_json;
    using Completion = std::function<void(int64_t code, const json& data)>;

    // The bind check's answers that lead on.
    static constexpr int64_t kBoundCode = 28011;
    static constexpr int64_t kBoundElsewhereCode = 28009;

    MainJsCloudDiskCommands() = delete;

    // Installs 1004 to 1008 on the page object.
    static void installOn(MainJsInterface& native);

    // Whether the device has a default disk: the storage service's "/pcnas/disk/status", its code
    // and data (data {} when the reply has none).
    static void getNasDefaultDiskSetStateWithDeviceId(const std::string& deviceId,
                                                      const std::string& accessToken,
                                                      Completion complateB);

    // The cloud's gateway proxy address for the device `deviceId`, token and id percent-encoded.
    static std::string storageServiceURL(const std::string& accessToken,
                                         const std::string& deviceId);
    // A JSON "status" read as a switch: true, a non-zero number, or a text starting with
    // "y", "t" or a digit 1 to 9 (after blanks); anything else is false.
    static bool boolValue(const json* value);
};
