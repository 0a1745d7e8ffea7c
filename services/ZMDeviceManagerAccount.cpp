// Single requests of the device manager for the rest of the program: the device's service ports,
// the account's bound devices, the error-code table, the account picture and profile, and the
// device's photo albums.
#include "services/ZMDeviceManager.h"

#include "engine/tunnel/ZMTutkEngine.h"
#include "platform/JsonFields.h"
#include "platform/WallTime.h"
#include "services/ZMHttpRequest.h"
#include "services/ZMHttpURL.h"
#include "services/ZMImage.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <limits>

namespace {

using json = nlohmann::ordered_json;
using ResponseBlock = std::function<void(const ZMResponseInfo&)>;

constexpr const char* kDeviceService = "olm-cloud";
constexpr const char* kPortsRoute = "/olmcloud/v1/device/appInfo";
constexpr const char* kAlbumSettingRoute = "/olmcloud/v1/photoAlbum/gallery/setting";
constexpr const char* kAlbumCreateRoute = "/olmcloud/v1/photoAlbum/gallery/batchCreate";

// Hands the record on unchanged after writing the diagnostic text of a failure to the HTTP log
// (the client has already masked it).
ResponseBlock loggingFailures(ResponseBlock block) {
    return [block = std::move(block)](const ZMResponseInfo& info) {
        if (info.responseCode != result_code::kSuccess && info.responseFullMsg) {
            ZMSDKTools::writeHttpResponseToDownloadDir(*info.responseFullMsg);
        }
        if (block) block(info);
    };
}

void post(const std::string& url, const json& body, const std::optional<std::string>& xService,
          const std::optional<std::string>& xRoute, ResponseBlock block) {
    ZMHttpRequest::requestURL(url, 0, body, {}, xService, xRoute,
                              loggingFailures(std::move(block)));
}

// The device gateway, through the cloud or straight to the device, for the current device.
std::string proxyUrl(const ZMDeviceManager& manager) {
    auto device = manager.currentConnectDevice();
    return ZMHttpURL::withAccessTokenAndDeviceId(
        ZMHttpURL::appDeviceRequestDomain() + ZMHttpURL::kGatewayProxyPath, manager.accessToken(),
        device ? device->device_id : std::string());
}

}  // namespace

// ---------------------------------------------------------------------------
// Device services through the gateway

void ZMDeviceManager::getDevicePortsInfoComplation(ResponseBlock complation) {
    post(proxyUrl(*this), json{{"kid", deviceToken()}}, kDeviceService, kPortsRoute,
         std::move(complation));
}

void ZMDeviceManager::storeDevicePortsInfo(const json& data, ZMTutkEngine* tunnelEngine) {
    if (!data.is_object()) return;
    auto port = [&data](const char* key) -> std::optional<uint16_t> {
        if (!json_fields::has(data, key)) return std::nullopt;
        int64_t value = json_fields::integer(data, key);
        if (value <= 0 || value > std::numeric_limits<uint16_t>::max()) return std::nullopt;
        return static_cast<uint16_t>(value);
    };
    auto nginx = port("nginx_port");
    if (tunnelEngine) {
        if (nginx) tunnelEngine->setDeviceNgixPort(*nginx);
        if (auto transfer = port("filecloud_transfer_port"))
            tunnelEngine->setDeviceTransmitPort(*transfer);
        if (auto ws = port("ws_server_port")) tunnelEngine->setDeviceInfoWsPort(*ws);
    }
    if (!nginx) return;
    // The record is shared read-only: store a changed copy.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!currentConnectDevice_) return;
    auto updated = std::make_shared<ZMDeviceInfo>(*currentConnectDevice_);
    updated->devicePort = std::to_string(*nginx);
    currentConnectDevice_ = std::move(updated);
}

void ZMDeviceManager::acquirePhotoAlbumSetInfoWithResponseBlock(ResponseBlock responseBlock) {
    post(proxyUrl(*this), json{{"kid", deviceToken()}}, kDeviceService, kAlbumSettingRoute,
         std::move(responseBlock));
}

void ZMDeviceManager::createPhotoAlbumWithPaths(const std::vector<std::string>& paths,
                                                ResponseBlock responseBlock) {
    json body = {{"kid", deviceToken()}, {"path", json::array()}};
    for (const auto& path : paths) body["path"].push_back(path);
    post(proxyUrl(*this), body, kDeviceService, kAlbumCreateRoute, std::move(responseBlock));
}

void ZMDeviceManager::acquireGlobalDomainWithComplate(
    const std::function<void(const json&)>& complate) {
    if (complate) complate(json::object());
}

// ---------------------------------------------------------------------------
// Cloud account

void ZMDeviceManager::getLatestErrCodeDetailResponseBlock(ResponseBlock responseBlock) {
    std::string base = ZMHttpURL::appDeviceRequestDomain();
    if (base.empty()) base = ZMHttpURL::appCloudRequestDomain(0);
    // The same number goes into the query and the signature.
    int64_t timestamp = wall_time::nowSeconds();
    std::string url = base + "/user/other/v1/latestErrCodeDetail?appId=" +
                      ZMSDKTools::urlEncodeQueryValue(ZMHttpURL::appID()) +
                      "&timestamp=" + std::to_string(timestamp);
    // A GET signs no parameters.
    std::string sign = ZMHttpURL::signWithParams(nullptr, timestamp);
    ZMHttpRequest::nimRequestURL(url, 1, json::object(), sign, {}, std::nullopt, std::nullopt,
                                 loggingFailures(std::move(responseBlock)));
}

void ZMDeviceManager::upDateDeviceAccountIconWithIcon(const ZMImage* icon,
                                                      ResponseBlock responseBlock) {
    std::string token = accessToken();
    if (token.empty()) {
        if (responseBlock) responseBlock(ZMResponseInfo::unknowErrorResponse());
        return;
    }
    // The upload is typed as a JPEG picture: whatever the picture was, JPEG is what goes out,
    // shrunk until it is within the limit.
    ZMHttpRequest::Params params;
    if (icon) {
        if (auto data = icon->jpegRepresentationShrunkToLimit(kAvatarMaxBytes))
            params = std::move(*data);
    }
    std::string url = ZMHttpURL::appCloudRequestDomain(0) +
                      "/user/v1/upload?accessToken=" + ZMSDKTools::urlEncodeQueryValue(token) +
                      "&appId=" + ZMSDKTools::urlEncodeQueryValue(ZMHttpURL::appID()) +
                      "&timestamp=" + std::to_string(wall_time::nowSeconds());
    ZMHttpRequest::requestURL(url, 0, params, {}, std::nullopt, std::nullopt,
                              loggingFailures(std::move(responseBlock)));
}

void ZMDeviceManager::upDateDeviceAccountInfoWithNickName(
    const std::optional<std::string>& nickName, const std::optional<std::string>& iconPath,
    ResponseBlock responseBlock) {
    std::string token = accessToken();
    if (token.empty()) {
        if (responseBlock) responseBlock(ZMResponseInfo::unknowErrorResponse());
        return;
    }
    json body = {{"ak", token}};
    if (nickName) body["nickname"] = *nickName;
    // The server's member name is spelled so.
    if (iconPath) body["uesrImage"] = *iconPath;
    post(ZMHttpURL::appCloudRequestDomain(0) + "/account/app/cloud/v1/updateUserInfo", body,
         std::nullopt, std::nullopt, std::move(responseBlock));
}
