#include "web_desktop/MainJsCloudDiskCommands.h"

#include "platform/WallTime.h"
#include "services/JsonFields.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpRequest.h"
#include "services/ZMHttpURL.h"
#include "services/ZMSDKTools.h"

#include <memory>

namespace {

using json = MainJsCloudDiskCommands::json;
using CallBack = MainJsInterface::CallBack;

constexpr const char* kStorageService = "lprocd";

// The reply data of a record: its JSON object, else {}.
json dataOf(const ZMResponseInfo& reply) {
    const json* data = reply.jsonData();
    return data && data->is_object() ? *data : json::object();
}

// A text member of the page's "requestInfo"; "" when absent.
std::string infoText(const PageCommandRequest& request, const char* name) {
    return request.requestInfo.is_object() ? json_fields::textOr(request.requestInfo, name)
                                           : std::string();
}

// A member of the page's "requestInfo" as the page gave it; "" when absent.
json infoValue(const PageCommandRequest& request, const char* name) {
    const json* value = request.member(name);
    return value && !value->is_null() ? *value : json("");
}

// One storage-service request through the cloud; the body always carries an empty "kid".
void storageRequest(const std::string& accessToken, const std::string& deviceId,
                    const std::string& xRoute, json body,
                    std::function<void(const ZMResponseInfo&)> done) {
    body["kid"] = "";
    ZMHttpRequest::requestURL(MainJsCloudDiskCommands::storageServiceURL(accessToken, deviceId), 0,
                              body, {}, std::string(kStorageService), xRoute, std::move(done));
}

// Answers shape E with empty texts; the page object stays alive until the reply is sent.
auto replier(MainJsInterface& native, const PageCommandRequest& request, const CallBack& callBack) {
    auto self = std::static_pointer_cast<MainJsInterface>(native.shared_from_this());
    const int64_t cmd = request.cmd;
    return [self, cmd, callBack](int64_t code, const json& data) {
        self->responseRequestWithCmd(
            cmd, PageReply::responseInfo(PageReplyShape::E, code, "", data), callBack);
    };
}

// 1005 and 1007: the record's code and data as they are.
void relayStorage(MainJsInterface& native, const PageCommandRequest& request,
                  const CallBack& callBack, const char* xRoute, json body) {
    auto reply = replier(native, request, callBack);
    storageRequest(infoText(request, "accessToken"), infoText(request, "deviceId"), xRoute,
                   std::move(body),
                   [reply](const ZMResponseInfo& info) { reply(info.responseCode, dataOf(info)); });
}

void storageInfo(MainJsInterface& native, const PageCommandRequest& request,
                 const CallBack& callBack) {
    auto reply = replier(native, request, callBack);
    const std::string accessToken = infoText(request, "accessToken");
    const std::string deviceId = infoText(request, "deviceId");
    storageRequest(accessToken, deviceId, "/pcnas/info", json::object(),
                   [reply, accessToken, deviceId](const ZMResponseInfo& info) {
                       if (info.responseCode != 0) return reply(info.responseCode, dataOf(info));
                       json data = dataOf(info);
                       ZMFunctionTools::singleDeviceManager()
                           .userDevicesContainCurrentConnectDeviceWithAccesstoken(
                               accessToken, deviceId,
                               [reply, data](const ZMResponseInfo& check) mutable {
                                   if (check.responseCode != 0) {
                                       return reply(check.responseCode, dataOf(check));
                                   }
                                   const json found = dataOf(check);
                                   auto device = found.find("deviceInfo");
                                   if (device != found.end() && device->is_object() &&
                                       device->contains("uuid")) {
                                       data["uuid"] = (*device)["uuid"];
                                   }
                                   reply(0, data);
                               });
                   });
}

void bindState(MainJsInterface& native, const PageCommandRequest& request,
               const CallBack& callBack) {
    auto reply = replier(native, request, callBack);
    const std::string accessToken = infoText(request, "accessToken");
    const std::string deviceId = infoText(request, "deviceId");
    json body = {{"ak", accessToken},
                 {"userId", infoValue(request, "userId")},
                 {"deviceId", deviceId},
                 {"deviceType", infoValue(request, "deviceType")},
                 {"bindType", 1}};
    const std::string url = ZMHttpURL::appCloudRequestDomain(0) +
                            "/app/api/cloud/v3/accountIsBind?appId=" +
                            ZMSDKTools::urlEncodeQueryValue(ZMHttpURL::appID()) +
                            "&timestamp=" + std::to_string(wall_time::nowSeconds());

    // The disk state turns into a bind state: `withDisk` when a default disk is set, else
    // `withoutDisk`; `extra` joins the data.
    auto finishWithDiskState = [reply, accessToken, deviceId](int withDisk, int withoutDisk,
                                                              json extra) {
        MainJsCloudDiskCommands::getNasDefaultDiskSetStateWithDeviceId(
            deviceId, accessToken,
            [reply, withDisk, withoutDisk, extra](int64_t code, const json& data) {
                if (code != 0) return reply(code, json::object());
                auto status = data.find("status");
                const bool set =
                    MainJsCloudDiskCommands::boolValue(status == data.end() ? nullptr : &*status);
                json result = {{"bindStatus", set ? withDisk : withoutDisk}};
                for (const auto& [key, value] : extra.items()) result[key] = value;
                reply(0, result);
            });
    };

    ZMHttpRequest::requestURL(
        url, 0, body, {}, std::nullopt, std::nullopt,
        [reply, accessToken, deviceId, finishWithDiskState](const ZMResponseInfo& info) {
            if (info.responseCode == MainJsCloudDiskCommands::kBoundCode) {
                return finishWithDiskState(1, 2, json::object());
            }
            if (info.responseCode != MainJsCloudDiskCommands::kBoundElsewhereCode) {
                return reply(info.responseCode, json::object());
            }
            const json answer = dataOf(info);
            const json bindInfo = {{"area", json_fields::textOr(answer, "area")},
                                   {"phone", json_fields::textOr(answer, "phone")},
                                   {"email", json_fields::textOr(answer, "email")}};
            ZMFunctionTools::singleDeviceManager()
                .userDevicesContainCurrentConnectDeviceWithAccesstoken(
                    accessToken, deviceId,
                    [reply, bindInfo, finishWithDiskState](const ZMResponseInfo& check) {
                        if (check.responseCode != 0) {
                            return reply(check.responseCode, json::object());
                        }
                        const json found = dataOf(check);
                        auto allow = found.find("allowUser");
                        if (!MainJsCloudDiskCommands::boolValue(allow == found.end() ? nullptr
                                                                                     : &*allow)) {
                            return reply(0, json{{"bindStatus", 3}, {"bindInfo", bindInfo}});
                        }
                        finishWithDiskState(4, 5, json{{"bindInfo", bindInfo}});
                    });
        });
}

}  // namespace

std::string MainJsCloudDiskCommands::storageServiceURL(const std::string& accessToken,
                                                       const std::string& deviceId) {
    // Percent-encoded: a token or id from the page cannot add query items of its own.
    return ZMHttpURL::appCloudRequestDomain(0) + ZMHttpURL::kGatewayProxyPath +
           "?accessToken=" + ZMSDKTools::urlEncodeQueryValue(accessToken) +
           "&deviceId=" + ZMSDKTools::urlEncodeQueryValue(deviceId);
}

bool MainJsCloudDiskCommands::boolValue(const json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer() || value->is_number_unsigned())
        return value->get<int64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0.0;
    if (!value->is_string()) return false;
    for (char c : value->get_ref<const std::string&>()) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '+' || c == '-' || c == '0') continue;  // sign and leading zeros
        return c == 'y' || c == 'Y' || c == 't' || c == 'T' || (c >= '1' && c <= '9');
    }
    return false;
}

void MainJsCloudDiskCommands::getNasDefaultDiskSetStateWithDeviceId(const std::string& deviceId,
                                                                    const std::string& accessToken,
                                                                    Completion complateB) {
    storageRequest(accessToken, deviceId, "/pcnas/disk/status", json::object(),
                   [complateB = std::move(complateB)](const ZMResponseInfo& info) {
                       if (complateB) complateB(info.responseCode, dataOf(info));
                   });
}

void MainJsCloudDiskCommands::installOn(MainJsInterface& native) {
    native.setCloudDiskHandler(1004, bindState);
    native.setCloudDiskHandler(1005, [](MainJsInterface& self, const PageCommandRequest& request,
                                        const CallBack& callBack) {
        relayStorage(self, request, callBack, "/pcnas/disk/list", json::object());
    });
    native.setCloudDiskHandler(1006, [](MainJsInterface& self, const PageCommandRequest& request,
                                        const CallBack& callBack) {
        auto reply = replier(self, request, callBack);
        getNasDefaultDiskSetStateWithDeviceId(infoText(request, "deviceId"),
                                              infoText(request, "accessToken"), reply);
    });
    native.setCloudDiskHandler(1007, [](MainJsInterface& self, const PageCommandRequest& request,
                                        const CallBack& callBack) {
        relayStorage(self, request, callBack, "/pcnas/disk/update",
                     json{{"diskRoot", infoText(request, "diskLable")}});
    });
    native.setCloudDiskHandler(1008, storageInfo);
}
