// The device's detail record, read from the device itself.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

class ZMDeviceDetailInfo {
  public:
    ZMDeviceDetailInfo() = default;
    // Filled from the data object of the device's detail reply. Capacities arrive in KiB and are
    // kept in bytes.
    static ZMDeviceDetailInfo initWithDictionary(const nlohmann::ordered_json& data);

    std::string device_id;
    std::string model_name;
    std::string device_name;
    std::string device_model;
    std::string customCode;   // "custom_code"
    std::string versionCode;  // "version_code"
    std::string mac;
    std::string wan_wired_ip;
    std::string wan_wired_mask;
    int32_t version_flag = 0;
    int32_t time = 0;    // "upgrade_time"
    std::string stmVer;  // "mcu_version"
    std::string fw_version;
    std::string dns1;
    std::string dns2;
    std::string gateway;
    int64_t totalCapacity = 0;      // "total_capacity" KiB * 1024
    int64_t availableCapacity = 0;  // "free_capacity" KiB * 1024
    std::string unrealIp;           // "virtual_ip"
};
