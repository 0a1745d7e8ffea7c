// Reading a device before the program switches to it: the login chain (identity, detail record,
// function list, local user), the disk-status and space-path check, and the cloud account's
// bind-list check. Every reply arrives on the main context through the HTTP client, so the chain
// steps and the storing of the space paths run there.
#include "services/ZMDeviceManager.h"

#include "platform/JsonFields.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <utility>

namespace {

using json = ZMDeviceManager::json;
using ResponseBlock = ZMDeviceManager::ResponseBlock;

constexpr const char* kGatewayProxyPath = ZMHttpURL::kGatewayProxyPath;
// One proxy path serves several requests in this file; the service and route strings handed to the
// HTTP client beside the URL tell them apart.
constexpr const char* kDeviceControlService = "device-control";
constexpr const char* kIdentityRoute = "/fixer/v1/deviceInfo";
constexpr const char* kLocalUserRoute = "/olmcloud/v1/local/user/getUserInfo";
constexpr const char* kStorageListRoute = "/olmcloud/v1/storage/list";
constexpr const char* kSpacesV2Route = "/olmcloud/v1/basic/file/spaces";

std::string cloudBase() {
    return ZMHttpURL::appCloudRequestDomain(0);
}

// Returns a fresh object, so a caller may add members to it, as the space lookup does with "ssig".
json kidBody(const std::string& kid) {
    return json{{"kid", kid}};
}

// The reply's data when it is a JSON object, else nullptr.
const json* objectData(const ZMResponseInfo& info) {
    // The pointer is borrowed from the reply: use it inside the completion, and copy whatever a
    // later step needs.
    const json* data = info.jsonData();
    return data && data->is_object() ? data : nullptr;
}

// A reply that claimed success but carried no dictionary where one is required.
ZMResponseInfo withoutUsableData(ZMResponseInfo info) {
    // Only the code changes; the message and data of the reply stay in the copy for the caller.
    info.responseCode = ZMResponseInfo::unknowErrorResponse().responseCode;
    return info;
}

// The member of `object` when it is an array, else nullptr.
const json* arrayMember(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    // The result points into `object` and is good only while that lives unchanged.
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

// Accepts both spellings of a flag: JSON true, or a value that json_fields::integerValue reads as
// non-zero, such as 1. A missing key and an entry that is not an object read as false.
bool isTrue(const json& entry, const char* key) {
    if (!entry.is_object()) return false;
    auto it = entry.find(key);
    if (it == entry.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    return json_fields::integerValue(*it) != 0;
}

// The user's own space from a space-list reply's data; "" when none is usable.
std::string pickSpacePath(bool supportStorageTool, bool supportNimSpaceList, const json& data) {
    // The flags are tested in the same order as in getMySpacePathWithSupportStorageTool, storage
    // tool first. Each flag stands for a different request with its own reply shape, so changing
    // the order in one place alone would look for the path under the wrong key.
    if (supportStorageTool) {
        // Every system disk replaces the candidate, so the last one wins.
        const json* list = arrayMember(data, "storage_list");
        if (!list || list->empty()) return {};
        std::string candidate;
        for (const json& entry : *list) {
            if (!entry.is_object()) continue;
            if (json_fields::integer(entry, "is_system_disk") == 1) {
                // With disks {1, "/a"}, {0, "/b"}, {1, "/c"} as (is_system_disk, path), the
                // candidate goes "/a", stays, then becomes "/c", which is returned. If no disk is
                // marked, it stays empty and the caller reports an error.
                candidate = json_fields::textOr(entry, "path");
            }
        }
        return candidate;
    }
    if (supportNimSpaceList) {
        // `at` throws on a missing key, hence the `contains` test before it; a "user" that is not
        // an object is caught in arrayMember.
        const json* partitions = data.is_object() && data.contains("user")
                                     ? arrayMember(data.at("user"), "partitions")
                                     : nullptr;
        if (!partitions || partitions->empty()) return {};
        // Only the first partition counts; later ones are not tried, even when this one gives no
        // path.
        return json_fields::textOr(partitions->front(), "path");
    }
    const json* list = arrayMember(data, "space_list");
    if (!list) return {};
    for (const json& entry : *list) {
        // An entry lacking both flags counts as the user's own. The first such entry decides: for
        // a public space, an external one and then a plain one at "/p", the result is "/p".
        if (!isTrue(entry, "is_public") && !isTrue(entry, "is_external")) {
            return json_fields::textOr(entry, "path");
        }
    }
    return {};
}

}  // namespace

// The address is the given base plus the proxy path, with no access token or device id added,
// because the login chain takes the device id from this very reply.
void ZMDeviceManager::getConnectDeviceInfoWithRequestUrl(const std::string& requestUrl,
                                                         const std::string& kid,
                                                         ResponseBlock complate) {
    ZMHttpRequest::requestURL(requestUrl + kGatewayProxyPath, 0, kidBody(kid), {},
                              kDeviceControlService, kIdentityRoute, std::move(complate));
}

void ZMDeviceManager::getDeviceFunctionListWithDeviceType(
    const std::string& deviceType, const std::string& deviceFwVersion,
    const std::optional<std::string>& requestPath, ResponseBlock responseBlock) {
    // Only an absent base falls back to the device request domain; an empty string is used as
    // given. The login chain passes its own base, so it asks the device being read and not the
    // current one.
    std::string base = requestPath ? *requestPath : ZMHttpURL::appDeviceRequestDomain();
    std::string url =
        base + "/user/other/v1/funclist?deviceType=" + ZMSDKTools::urlEncodeQueryValue(deviceType) +
        "&version=" + ZMSDKTools::urlEncodeQueryValue(deviceFwVersion);
    // Unsigned: the empty signature sends no signature header.
    ZMHttpRequest::nimRequestURL(url, 1, json::object(), "", {}, std::nullopt, std::nullopt,
                                 std::move(responseBlock));
}

void ZMDeviceManager::getLoginUserInfoWithRequestUrl(const std::string& requestUrl,
                                                     const std::string& deviceId,
                                                     const std::string& kid,
                                                     ResponseBlock complate) {
    // The token argument is empty even when the manager holds an access token; the device id here
    // and the kid in the body identify the request.
    std::string url =
        ZMHttpURL::withAccessTokenAndDeviceId(requestUrl + kGatewayProxyPath, "", deviceId);
    ZMHttpRequest::requestURL(url, 0, kidBody(kid), {}, "olm-cloud", kLocalUserRoute,
                              std::move(complate));
}

std::optional<ZMDeviceDetailInfo> ZMDeviceManager::detailInfoFromLoginChainData(
    const ZMResponseInfo::Data& data) {
    const json* result = std::get_if<json>(&data);
    // The variant may hold something other than JSON, and the JSON something other than an object.
    // Both cases, like a missing or malformed "detailInfo", give nullopt, so a caller can tell "no
    // record" from a record with empty fields.
    if (!result || !result->is_object()) return std::nullopt;
    auto it = result->find("detailInfo");
    if (it == result->end() || !it->is_object()) return std::nullopt;
    return ZMDeviceDetailInfo::initWithDictionary(*it);
}

// The steps are defined last to first, because each lambda captures the one that follows it by
// value; they run in the order identity, detail, functions, local user. After the identity step,
// the first failed reply ends the chain and is handed to the completion. Nothing is stored in the
// manager here: the results travel in the final record and in `deviceInfo`.
void ZMDeviceManager::getDeviceDetailInfoWithDeviceInfo(
    const std::shared_ptr<ZMDeviceInfo>& deviceInfo, const std::string& requestPath,
    const std::string& kid, ResponseBlock complation) {
    // Without a record the chain works on a private one, and the identity values in it are not
    // visible to the caller.
    auto record = deviceInfo ? deviceInfo : std::make_shared<ZMDeviceInfo>();
    // `finish` is copied into several steps; sharing the completion keeps them all on one callable
    // instead of copying its captured state each time.
    auto done = std::make_shared<ResponseBlock>(std::move(complation));
    auto finish = [done](const ZMResponseInfo& info) {
        if (*done) (*done)(info);
    };

    // Step 4: the local user, only on devices with "supportGlobalMode".
    auto readLocalUser = [this, record, requestPath, kid, finish](json result) {
        getLoginUserInfoWithRequestUrl(
            requestPath, record->device_id, kid,
            [result = std::move(result), finish](const ZMResponseInfo& reply) mutable {
                // A failure here ends the whole chain: the detail record and function list already
                // collected are dropped with `result`.
                if (reply.responseCode != result_code::kSuccess) return finish(reply);
                ZMResponseInfo info = reply;
                const json* user = reply.jsonData();
                // "userInfo" is present even when the reply has no JSON data, then as null;
                // "func", by contrast, is left out when the device sent none.
                result["userInfo"] = user ? *user : json();
                info.responseData = std::move(result);
                finish(info);
            });
    };

    // Step 3: the function list, with the detail record's version.
    auto readFunctions = [this, record, requestPath, finish, readLocalUser](const json& detail) {
        std::string version = ZMDeviceDetailInfo::initWithDictionary(detail).versionCode;
        // `detail` is captured by copy because it refers to data of the previous reply, which may
        // be gone when the function list arrives.
        getDeviceFunctionListWithDeviceType(
            record->device_type, version, requestPath,
            [this, detail, finish, readLocalUser](const ZMResponseInfo& reply) {
                if (reply.responseCode != result_code::kSuccess) return finish(reply);
                const json* data = objectData(reply);
                if (!data) return finish(withoutUsableData(reply));
                json result = json::object();
                result["detailInfo"] = detail;
                const json* functions = nullptr;
                if (auto it = data->find("func"); it != data->end()) {
                    functions = &*it;
                    result["func"] = *it;
                }
                // The fresh list is passed in because the manager still holds whatever list was
                // stored earlier. When the reply has no "func", `functions` is null and the check
                // uses that stored list.
                if (!supportFinalLocal(functions)) {
                    ZMResponseInfo info = reply;
                    info.responseData = std::move(result);
                    return finish(info);
                }
                readLocalUser(std::move(result));
            });
    };

    // Step 2: the detail record, with the (possibly updated) device id.
    auto readDetail = [this, record, requestPath, kid, finish, readFunctions] {
        // The id is read from the shared record when this step runs, not when the chain is built.
        // If the caller passed id "A" and the identity reply said "B", the detail request asks for
        // "B".
        std::string url = ZMHttpURL::withAccessTokenAndDeviceId(
            requestPath + "/gateway/api/v1/device/dev/get_info", accessToken(), record->device_id);
        json body = {{"kid", kid}, {"ssig", ZMHttpURL::detailSsig()}};
        ZMHttpRequest::requestURL(url, 0, body, {}, std::nullopt, std::nullopt,
                                  [finish, readFunctions](const ZMResponseInfo& reply) {
                                      if (reply.responseCode != result_code::kSuccess)
                                          return finish(reply);
                                      const json* data = objectData(reply);
                                      if (!data) return finish(withoutUsableData(reply));
                                      readFunctions(*data);
                                  });
    };

    // Step 1: the identity; whatever goes wrong here, the chain goes on with the record as is.
    getConnectDeviceInfoWithRequestUrl(
        requestPath, kid, [record, readDetail](const ZMResponseInfo& reply) {
            if (reply.responseCode == result_code::kSuccess) {
                const json* data = reply.jsonData();
                json fields = data && data->is_object() ? *data : json::object();
                // These writes go straight into the caller's object, so they remain even if a
                // later step fails. The caller should not read the record on another thread while
                // the chain runs.
                record->device_id = json_fields::textOr(fields, "deviceId");
                record->dev_name = json_fields::textOr(fields, "deviceName");
                record->device_nick_name = record->dev_name;
                record->device_type = json_fields::textOr(fields, "deviceType");
                record->sn = json_fields::textOr(fields, "sn");
                record->device_tutk_uuid = json_fields::textOr(fields, "uuid");
            }
            readDetail();
        });
}

void ZMDeviceManager::getDeviceStatusWithCloudAccessToken(
    const std::string& /*cloudAccessToken*/, const std::string& kid, const std::string& deviceId,
    bool supportStorageTool, bool supportNimSpaceList, const std::string& requestPath,
    ResponseBlock complation) {
    if (supportStorageTool) {
        // Storage-pool devices report no disk status of their own.
        getMySpacePathWithSupportStorageTool(supportStorageTool, supportNimSpaceList, kid, deviceId,
                                             requestPath, std::move(complation));
        return;
    }
    std::string token = accessToken();
    // With an access token the cloud is asked about the device; without one the request goes to
    // the given base. The body names the device by id in both cases.
    std::string url = token.empty()
                          ? requestPath + "/app/api/cloud/v3/devStatus"
                          : cloudBase() + "/app/api/cloud/v3/devStatus?accessToken=" +
                                ZMSDKTools::urlEncodeQueryValue(token) +
                                "&appId=" + ZMSDKTools::urlEncodeQueryValue(ZMHttpURL::appID());
    ZMHttpRequest::requestURL(
        url, 0, json{{"deviceId", deviceId}}, {}, std::nullopt, std::nullopt,
        [this, kid, deviceId, supportStorageTool, supportNimSpaceList, requestPath,
         complation = std::move(complation)](const ZMResponseInfo& reply) mutable {
            // `complation` is called without a test for emptiness, so it must hold a callable.
            // Each branch returns after using it, which is why the last one may move it on.
            if (reply.responseCode != result_code::kSuccess) return complation(reply);
            const json* data = objectData(reply);
            if (!data) return complation(withoutUsableData(reply));
            // Zero means ready, and a reply without a "disk_status" object keeps this default. So
            // {"disk_status": {"status": 2}} ends with kDiskNotReady, while {} goes on to the
            // space path.
            int64_t status = 0;
            if (auto it = data->find("disk_status"); it != data->end() && it->is_object()) {
                status = json_fields::integer(*it, "status");
            }
            if (status != 0) {
                ZMResponseInfo info = reply;
                info.responseCode = result_code::kDiskNotReady;
                // The data repeats the code in the form of an error reply body, for callers that
                // read the data instead of the record's own code.
                info.responseData = json{{"error_code", result_code::kDiskNotReady},
                                         {"message", ""},
                                         {"error_msg", ""},
                                         {"data", json::object()}};
                return complation(info);
            }
            getMySpacePathWithSupportStorageTool(supportStorageTool, supportNimSpaceList, kid,
                                                 deviceId, requestPath, std::move(complation));
        });
}

void ZMDeviceManager::getMySpacePathWithSupportStorageTool(
    bool supportStorageTool, bool supportNimSpaceList, const std::string& kid,
    const std::string& deviceId, const std::string& baseUrl, ResponseBlock complation) {
    std::string token = accessToken();
    std::string url;
    std::optional<std::string> xService;
    std::optional<std::string> xRoute;
    json body = kidBody(kid);
    if (supportStorageTool || supportNimSpaceList) {
        // Through the cloud's gateway when signed in to the cloud, else the device's own.
        url = token.empty() ? baseUrl + kGatewayProxyPath
                            : ZMHttpURL::withAccessTokenAndDeviceId(cloudBase() + kGatewayProxyPath,
                                                                    token, deviceId);
        xService = supportStorageTool ? "olm-storage" : "olm-cloud";
        xRoute = supportStorageTool ? kStorageListRoute : kSpacesV2Route;
    } else {
        // This form names its request in the address, so service and route stay unset. It goes
        // through the cloud base whatever the token, and `baseUrl` plays no part.
        url = ZMHttpURL::withAccessTokenAndDeviceId(
            cloudBase() + "/gateway/api/v1/basic/file/get_space_list", token, deviceId);
        body["ssig"] = ZMHttpURL::filePathSsig();
    }
    ZMHttpRequest::requestURL(
        url, 0, body, {}, xService, xRoute,
        [this, supportStorageTool, supportNimSpaceList,
         complation = std::move(complation)](const ZMResponseInfo& reply) {
            if (reply.responseCode != result_code::kSuccess) return complation(reply);
            const json* data = reply.jsonData();
            std::string path =
                data ? pickSpacePath(supportStorageTool, supportNimSpaceList, *data) : "";
            // A successful reply without a usable path is reported as an error, and the paths
            // stored earlier stay untouched.
            if (path.empty()) return complation(ZMResponseInfo::unknowErrorResponse());
            // Both paths are stored before the completion runs, so it can already read them from
            // the manager: "/data/u1" also gives "/data/u1/.efs". Each setter takes the manager's
            // lock itself, so this code must not hold it.
            setMySpacePath(path);
            setSecretSpacePath(path + "/.efs");
            ZMResponseInfo info;
            info.responseCode = result_code::kSuccess;
            // Parentheses keep this a JSON string; with braces the library can build a one-element
            // array instead.
            info.responseData = json(path);
            complation(info);
        });
}

// The `accessToken` parameter hides the member function of the same name: the account checked is
// the one the caller names, which need not be the one stored in the manager.
void ZMDeviceManager::userDevicesContainCurrentConnectDeviceWithAccesstoken(
    const std::string& accessToken, const std::string& currentDeviceId, ResponseBlock complate) {
    // Only the first page is read: an account with more bound devices than fit on it is told
    // the device is not bound when it sits on a later page.
    std::string url = cloudBase() + "/app/api/cloud/v2/accountBindList?appId=" +
                      ZMSDKTools::urlEncodeQueryValue(ZMHttpURL::appID()) +
                      "&accessToken=" + ZMSDKTools::urlEncodeQueryValue(accessToken) +
                      "&page=1&limit=100";
    ZMHttpRequest::requestURL(
        url, 0, json{{"ak", accessToken}}, {}, std::nullopt, std::nullopt,
        [currentDeviceId, complate = std::move(complate)](const ZMResponseInfo& reply) {
            if (reply.responseCode != result_code::kSuccess) return complate(reply);
            // "Not bound" is the starting answer, so a successful reply without a "devices" array
            // also gives false and not an error. Callers tell a failed request by its code and an
            // unbound device by "allowUser".
            json result = {{"allowUser", false}};
            const json* data = reply.jsonData();
            const json* devices = data ? arrayMember(*data, "devices") : nullptr;
            if (devices) {
                for (const json& entry : *devices) {
                    if (entry.is_object() &&
                        json_fields::text(entry, "deviceId") == currentDeviceId) {
                        // The matching entry is copied whole, so the caller gets the device's
                        // details without a second request.
                        result = {{"allowUser", true}, {"deviceInfo", entry}};
                        break;
                    }
                }
            }
            ZMResponseInfo info = reply;
            info.responseData = std::move(result);
            complate(info);
        });
}
