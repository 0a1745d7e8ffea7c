/*
 * Turns the data object of the device's detail reply into a record of plain values, scaling the
 * two capacities from KiB to bytes on the way.
 */
#include "services/ZMDeviceDetailInfo.h"

#include "platform/JsonFields.h"

#include <limits>

namespace {

// Saturates instead of overflowing, because signed overflow is undefined. kMax is
// 9007199254740991, so 2 gives 2048 while 9007199254740992 gives the int64_t maximum.
int64_t kibToBytes(int64_t kib) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1024;
    if (kib > kMax) return std::numeric_limits<int64_t>::max();
    if (kib < -kMax) return std::numeric_limits<int64_t>::min();
    return kib * 1024;
}

}  // namespace

ZMDeviceDetailInfo ZMDeviceDetailInfo::initWithDictionary(const nlohmann::ordered_json& data) {
    using json_fields::integer;
    using json_fields::textOr;
    ZMDeviceDetailInfo d;
    // A reply that is not an object, null included, yields a record with empty texts and zero
    // numbers.
    if (!data.is_object()) return d;
    d.device_id = textOr(data, "device_id");
    d.model_name = textOr(data, "model_name");
    d.device_name = textOr(data, "device_name");
    d.device_model = textOr(data, "device_model");
    d.customCode = textOr(data, "custom_code");
    d.versionCode = textOr(data, "version_code");
    d.mac = textOr(data, "mac");
    d.wan_wired_ip = textOr(data, "wan_wired_ip");
    d.wan_wired_mask = textOr(data, "wan_wired_mask");
    d.version_flag = static_cast<int32_t>(integer(data, "version_flag"));
    d.time = static_cast<int32_t>(integer(data, "upgrade_time"));
    d.stmVer = textOr(data, "mcu_version");
    d.fw_version = textOr(data, "fw_version");
    d.dns1 = textOr(data, "dns1");
    d.dns2 = textOr(data, "dns2");
    d.gateway = textOr(data, "gateway");
    d.totalCapacity = kibToBytes(integer(data, "total_capacity"));
    d.availableCapacity = kibToBytes(integer(data, "free_capacity"));
    d.unrealIp = textOr(data, "virtual_ip");
    return d;
}
