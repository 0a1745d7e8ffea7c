/*
 * Runs the bind check and the disk commands as chains of cloud requests. answer() starts run(),
 * which picks the chain by command number, and one completion carries the final code and data back
 * to the page. The disk requests share proxyRequest, which puts the token and device id in the
 * address and passes service and route separately. A step that fails ends its chain with its own
 * code. Callbacks hold copies of what they need, because the functions that started them may have
 * returned by then.
 */
#include "web_desktop/CloudDiskRequests.h"

#include "platform/JsonFields.h"
#include "platform/WallTime.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpRequest.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <memory>

namespace {

using json = nlohmann::ordered_json;

// Missing data, null, an array or a plain value all become {}, so callers can look up members
// without checking the type first.
json dataOf(const ZMResponseInfo& info) {
    const json* data = info.jsonData();
    return data && data->is_object() ? *data : json::object();
}

// A text member of the page's "requestInfo"; "" when absent.
std::string infoText(const json& requestInfo, const char* key) {
    return requestInfo.is_object() ? json_fields::textOr(requestInfo, key) : std::string();
}

// A member of the page's "requestInfo" as the page gave it; "" when absent.
json infoValue(const json& requestInfo, const char* key) {
    if (!requestInfo.is_object()) return "";
    auto it = requestInfo.find(key);
    // An explicit null counts as absent, so a request body built from this carries "" and not
    // null.
    return it != requestInfo.end() && !it->is_null() ? *it : json("");
}

bool switchOf(const json& data, const char* key) {
    auto it = data.find(key);
    // A missing member is passed on as a null pointer, which boolValue reads as false.
    return CloudDiskRequests::boolValue(it == data.end() ? nullptr : &*it);
}

}  // namespace

CloudDiskRequests::Variant CloudDiskRequests::Variant::desktopPage() {
    return Variant{};
}

CloudDiskRequests::Variant CloudDiskRequests::Variant::loginPage() {
    // Starts from the desktop defaults, so a member added to Variant keeps its desktop value here
    // until it is set below.
    Variant variant;
    variant.replyShape = PageReplyShape::Login;
    variant.infoBodyNamesRoute = true;
    variant.bindListFailureKeepsData = true;
    return variant;
}

bool CloudDiskRequests::boolValue(const json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer() || value->is_number_unsigned())
        return value->get<int64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0.0;
    if (!value->is_string()) return false;
    // The first character that is not a blank, a sign or a zero decides. "-007" gives true at the
    // 7, "off" gives false at the o, and "00" or an empty text runs out and falls through to
    // false.
    for (char c : value->get_ref<const std::string&>()) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '+' || c == '-' || c == '0') continue;  // sign and leading zeros
        return c == 'y' || c == 'Y' || c == 't' || c == 'T' || (c >= '1' && c <= '9');
    }
    return false;
}

std::string CloudDiskRequests::proxyAddress(const std::string& accessToken,
                                            const std::string& deviceId) {
    return ZMHttpURL::appCloudRequestDomain(0) + ZMHttpURL::kGatewayProxyPath +
           "?accessToken=" + ZMSDKTools::urlEncodeQueryValue(accessToken) +
           "&deviceId=" + ZMSDKTools::urlEncodeQueryValue(deviceId);
}

void CloudDiskRequests::proxyRequest(const std::string& accessToken, const std::string& deviceId,
                                     const char* route, json body, Completion completion) {
    // The cloud relays these without a device token.
    body["kid"] = "";
    // The code is passed on as received and the data goes through dataOf, so the completion gets
    // an object even when the request failed.
    ZMHttpRequest::requestURL(
        proxyAddress(accessToken, deviceId), 0, body, {}, std::string(kService), std::string(route),
        [completion](const ZMResponseInfo& info) { completion(info.responseCode, dataOf(info)); });
}

void CloudDiskRequests::defaultDiskSetState(const std::string& deviceId,
                                            const std::string& accessToken, Completion completion) {
    proxyRequest(accessToken, deviceId, kDiskStatusRoute, json::object(),
                 [completion](int64_t code, const json& data) {
                     // proxyRequest calls its completion without a check, so this wrapper is what
                     // lets a caller pass an empty one.
                     if (completion) completion(code, data);
                 });
}

void CloudDiskRequests::answer(PageInterfaceObject& page, const PageCommandRequest& request,
                               const PageInterfaceObject::CallBack& callBack,
                               const Variant& variant) {
    // Needs a page already owned by a shared_ptr, since shared_from_this throws otherwise.
    auto self = page.shared_from_this();
    const int64_t cmd = request.cmd;
    // Command and shape are copied out because request and variant are references that may no
    // longer be valid when the reply arrives.
    const PageReplyShape shape = variant.replyShape;
    run(cmd, request.requestInfo, variant,
        [self, cmd, shape, callBack](int64_t code, const json& data) {
            self->responseRequestWithCmd(cmd, PageReply::responseInfo(shape, code, "", data),
                                         callBack);
        });
}

void CloudDiskRequests::run(int64_t cmd, const json& requestInfo, const Variant& variant,
                            Completion completion) {
    const std::string accessToken = infoText(requestInfo, "accessToken");
    const std::string deviceId = infoText(requestInfo, "deviceId");
    switch (cmd) {
        case 1004:
            bindCheck(requestInfo, variant, std::move(completion));
            return;
        case 1005:
            proxyRequest(accessToken, deviceId, kDiskListRoute, json::object(),
                         std::move(completion));
            return;
        case 1006:
            defaultDiskSetState(deviceId, accessToken, std::move(completion));
            return;
        case 1007:
            // The page's key "diskLable" is read exactly as spelled here and sent on as
            // "diskRoot"; an absent one goes out as an empty text.
            proxyRequest(accessToken, deviceId, kDiskUpdateRoute,
                         {{"diskRoot", infoText(requestInfo, "diskLable")}}, std::move(completion));
            return;
        case 1008:
            info(requestInfo, variant, std::move(completion));
            return;
        default:
            // This completion runs before run() returns, so callers must be ready for an answer
            // during the call itself.
            completion(result_code::kUnknown, json::object());
    }
}

// Works in two steps: the service's information first, then the account's device list, which adds
// the device's uuid. If the list fails, the information already received is dropped and the page
// gets the list's code and data.
void CloudDiskRequests::info(const json& requestInfo, const Variant& variant,
                             Completion completion) {
    const std::string accessToken = infoText(requestInfo, "accessToken");
    const std::string deviceId = infoText(requestInfo, "deviceId");
    json body = json::object();
    if (variant.infoBodyNamesRoute) {
        body["x-service"] = kService;
        body["x-route"] = kInfoRoute;
    }
    proxyRequest(accessToken, deviceId, kInfoRoute, body,
                 [accessToken, deviceId, completion](int64_t code, const json& infoData) {
                     if (code != 0) return completion(code, infoData);
                     ZMDeviceManager::shareDeviceManager()
                         .userDevicesContainCurrentConnectDeviceWithAccesstoken(
                             accessToken, deviceId,
                             [code, infoData, completion](const ZMResponseInfo& list) {
                                 if (list.responseCode != 0) {
                                     return completion(list.responseCode, dataOf(list));
                                 }
                                 // The received data is const, so the uuid goes into a copy.
                                 json merged = infoData;
                                 const json listed = dataOf(list);
                                 auto entry = listed.find("deviceInfo");
                                 // An entry without a uuid is no failure: the information still
                                 // goes out with code 0, and a uuid it already had stays as it
                                 // was.
                                 if (entry != listed.end() && entry->is_object() &&
                                     entry->contains("uuid")) {
                                     merged["uuid"] = (*entry)["uuid"];
                                 }
                                 completion(code, merged);
                             });
                 });
}

// Turns the cloud's bind answer and the disk state into "bindStatus". 28011 gives 1 when a default
// disk is set and 2 when not. 28009 asks the device list next: 3 when the user is not allowed,
// otherwise 4 with a default disk and 5 without. Any other bind code, 0 included, completes as it
// is with {}.
void CloudDiskRequests::bindCheck(const json& requestInfo, const Variant& variant,
                                  Completion completion) {
    const std::string accessToken = infoText(requestInfo, "accessToken");
    const std::string deviceId = infoText(requestInfo, "deviceId");
    // "userId" and "deviceType" keep the JSON type the page gave them, so a number is sent as a
    // number.
    const json body = {{"ak", accessToken},
                       {"userId", infoValue(requestInfo, "userId")},
                       {"deviceId", deviceId},
                       {"deviceType", infoValue(requestInfo, "deviceType")},
                       {"bindType", 1}};
    const std::string url = ZMHttpURL::appCloudRequestDomain(0) + kBindCheckPath +
                            "?appId=" + ZMSDKTools::urlEncodeQueryValue(ZMHttpURL::appID()) +
                            "&timestamp=" + std::to_string(wall_time::nowSeconds());
    // The disk-status step shared by both bind answers: `bound` maps the disk state to a state.
    auto withDiskState = [accessToken, deviceId, completion](std::function<json(bool)> bound) {
        // The inner callback has its own copies of bound and completion, so it does not depend on
        // withDiskState still existing when the disk status arrives.
        defaultDiskSetState(deviceId, accessToken,
                            [bound, completion](int64_t code, const json& data) {
                                // Without a disk state no "bindStatus" can be chosen, so bound is
                                // not called and the page gets only the code, without any
                                // "bindInfo".
                                if (code != 0) return completion(code, json::object());
                                completion(0, bound(switchOf(data, "status")));
                            });
    };
    // Copied because variant is a reference that the callbacks below cannot rely on once bindCheck
    // has returned.
    const bool keepListData = variant.bindListFailureKeepsData;
    ZMHttpRequest::requestURL(
        url, 0, body, {}, std::nullopt, std::nullopt,
        [accessToken, deviceId, completion, withDiskState,
         keepListData](const ZMResponseInfo& bind) {
            if (bind.responseCode == kBoundToThisAccount) {
                withDiskState([](bool set) { return json{{"bindStatus", set ? 1 : 2}}; });
                return;
            }
            if (bind.responseCode != kBoundElsewhere) {
                completion(bind.responseCode, json::object());
                return;
            }
            const json answer = dataOf(bind);
            // These fields come from the bind answer and not from the device list, so they are
            // taken here and carried through the later callbacks.
            const json bindInfo = {{"area", json_fields::textOr(answer, "area")},
                                   {"phone", json_fields::textOr(answer, "phone")},
                                   {"email", json_fields::textOr(answer, "email")}};
            ZMDeviceManager::shareDeviceManager()
                .userDevicesContainCurrentConnectDeviceWithAccesstoken(
                    accessToken, deviceId,
                    [bindInfo, completion, withDiskState,
                     keepListData](const ZMResponseInfo& list) {
                        if (list.responseCode != 0) {
                            completion(list.responseCode,
                                       keepListData ? dataOf(list) : json::object());
                            return;
                        }
                        // A list without "allowUser" counts as not allowed. The code is still 0
                        // because the check itself succeeded, and the disk status is not
                        // requested.
                        if (!switchOf(dataOf(list), "allowUser")) {
                            completion(0, {{"bindStatus", 3}, {"bindInfo", bindInfo}});
                            return;
                        }
                        // A disk "status" of "1" leads to 4 and one of 0 to 5, both with the
                        // "bindInfo" read earlier.
                        withDiskState([bindInfo](bool set) {
                            return json{{"bindStatus", set ? 4 : 5}, {"bindInfo", bindInfo}};
                        });
                    });
        });
}
