// The chosen device, as the cloud's device list or a page describes it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

class ZMDeviceInfo {
  public:
    ZMDeviceInfo() = default;
    // Filled from a device dictionary; anything that is not a dictionary gives an empty record.
    static ZMDeviceInfo initWithCloudAreaDeviceInfo(const nlohmann::ordered_json& value);

    std::string ip;                // "ip", replaced by "deviceIp" when present
    std::string mac;               // "mac"
    std::string dev_name;          // "deviceName"
    std::string device_nick_name;  // "deviceNickName"
    std::string device_id;         // "deviceId"
    std::string device_type;       // "deviceType"
    std::string device_tutk_uuid;  // "uuid": the P2P identifier for the tunnel engine
    std::string bc_code;           // "bc"
    std::string sn;                // "sn"
    int64_t connectType = 0;       // "connectType": 0 = reach it directly at deviceIp:devicePort
    std::string remoteDomain;      // "remoteDomain"
    std::string deviceIp;          // "deviceIp"
    std::string devicePort;        // "devicePort", decimal text
};
