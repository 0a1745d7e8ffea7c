/*
 * Maps a device dictionary onto a device record; the order of the reads matters for the address,
 * which two different members can supply.
 */
#include "services/ZMDeviceInfo.h"

#include "platform/JsonFields.h"

ZMDeviceInfo ZMDeviceInfo::initWithCloudAreaDeviceInfo(const nlohmann::ordered_json& value) {
    using json_fields::has;
    using json_fields::textOr;
    ZMDeviceInfo info;
    if (!value.is_object()) return info;
    info.ip = textOr(value, "ip");
    info.mac = textOr(value, "mac");
    info.dev_name = textOr(value, "deviceName");
    info.device_type = textOr(value, "deviceType");
    info.device_tutk_uuid = textOr(value, "uuid");
    info.device_nick_name = textOr(value, "deviceNickName");
    info.bc_code = textOr(value, "bc");
    info.device_id = textOr(value, "deviceId");
    info.sn = textOr(value, "sn");
    if (has(value, "connectType")) info.connectType = json_fields::integer(value, "connectType");
    if (has(value, "remoteDomain")) info.remoteDomain = textOr(value, "remoteDomain");
    if (has(value, "deviceIp")) {
        info.deviceIp = textOr(value, "deviceIp");
        info.ip = info.deviceIp;
    }
    if (has(value, "devicePort")) info.devicePort = textOr(value, "devicePort");
    return info;
}
