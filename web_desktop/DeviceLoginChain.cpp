/*
 * Fetches a device's details and then its status from one base address, and can make the result
 * the program's current device. run() gathers both replies in an Outcome and calls success only
 * when both have code 0; failure gets the reply that stopped the chain. recordDevice() takes such
 * an Outcome and writes it to the shared ZMDeviceManager, a step run() leaves to its caller.
 */
#include "web_desktop/DeviceLoginChain.h"

#include "platform/JsonFields.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"

std::string DeviceLoginChain::deviceBase(const ZMDeviceInfo& record) {
    // Any connectType other than 0 uses the remote domain over HTTPS without a port; 0 uses the
    // device's own address and port over plain HTTP.
    return record.connectType != 0 ? "https://" + record.remoteDomain
                                   : "http://" + record.deviceIp + ":" + record.devicePort;
}

void DeviceLoginChain::run(std::shared_ptr<ZMDeviceInfo> record, const std::string& base,
                           const std::string& kid, Success success, Failure failure) {
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    manager.getDeviceDetailInfoWithDeviceInfo(
        record, base, kid,
        [record, base, kid, success = std::move(success),
         failure = std::move(failure)](const ZMResponseInfo& detail) {
            if (detail.responseCode != 0) return failure(detail);
            Outcome outcome;
            outcome.record = record;
            outcome.kid = kid;
            if (const json* data = detail.jsonData(); data && data->is_object()) {
                outcome.chain = *data;
            }
            outcome.detail = ZMDeviceManager::detailInfoFromLoginChainData(detail.responseData);
            ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
            auto func = outcome.chain.find("func");
            // Points into outcome.chain, so it is used at once for the two support checks; the
            // status request gets only their results.
            const json* functions = func != outcome.chain.end() ? &*func : nullptr;
            const bool storageTool = manager.supportStorageTool(functions);
            const bool spaceList = manager.supportNimSpaceList(functions);
            manager.getDeviceStatusWithCloudAccessToken(
                "", kid, record->device_id, storageTool, spaceList, base,
                [outcome, success, failure](const ZMResponseInfo& status) mutable {
                    if (status.responseCode != 0) return failure(status);
                    // The lambda is mutable so that it can add the status to its own copy of the
                    // outcome.
                    outcome.status = status;
                    success(outcome);
                });
        });
}

void DeviceLoginChain::recordDevice(const Outcome& outcome) {
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    const json& chain = outcome.chain;
    auto func = chain.find("func");
    manager.setDeviceSupportFunctionsDic(func != chain.end() ? std::optional<json>(*func)
                                                             : std::nullopt);
    // The address is filled in on a copy, which leaves the outcome's record unchanged; without a
    // record a blank device is used.
    auto device = std::make_shared<ZMDeviceInfo>(outcome.record ? *outcome.record : ZMDeviceInfo());
    // Only a record without an address takes the wired one from the details, in both address
    // fields.
    if (device->deviceIp.empty() && outcome.detail) {
        device->deviceIp = outcome.detail->wan_wired_ip;
        device->ip = outcome.detail->wan_wired_ip;
    }
    manager.setCurrentConnectDevice(device);
    manager.setCurrentConnectDetailDevice(
        outcome.detail ? std::make_shared<const ZMDeviceDetailInfo>(*outcome.detail) : nullptr);
    // The remote-domain request carries the device token: the new device's goes in first.
    manager.setDeviceToken(outcome.kid);
    ZMFunctionTools::acquireDeviceRemoteDomain();
    auto localUser = chain.find("userInfo");
    // Without a "userInfo" object no account model is set here.
    if (localUser != chain.end() && localUser->is_object()) {
        auto account = std::make_shared<ZMCloudAccountModel>();
        account->userId = json_fields::textOr(*localUser, "user_id");
        account->phoneNumber = json_fields::textOr(*localUser, "cloud_phone");
        manager.setCloudAccountModel(account);
    }
}
