#include "web_desktop/LoginJsInterface.h"

#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/TextEncoding.h"
#include "services/AppUpdateServices.h"
#include "services/JsonFields.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceDetailInfo.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/CloudDiskRequests.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

using json = nlohmann::ordered_json;

std::mutex& exitMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(int)>& exitForTesting() {
    static std::function<void(int)> exitNow;
    return exitNow;
}

bool truthy(const json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0.0;
    return false;
}

json objectOr(const json* value) {
    return value && value->is_object() ? *value : json::object();
}

json dataOf(const ZMResponseInfo& info) {
    const json* data = info.jsonData();
    return data && data->is_object() ? *data : json::object();
}

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Splits a raw query into its items, names and values decoded once.
std::vector<std::pair<std::string, std::string>> queryItems(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> items;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string item = query.substr(start, end - start);
        if (!item.empty()) {
            const size_t equals = item.find('=');
            const std::string name = item.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
            auto decode = [](const std::string& text) {
                return text_encoding::percentDecodedText(text).value_or(text);
            };
            items.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return items;
}

}  // namespace

PageInterfaceTraits LoginJsInterface::loginTraits() {
    PageInterfaceTraits traits;
    traits.name = "LoginJsInterface";
    traits.preferenceShape = PageReplyShape::Login;
    traits.fallbackShape = PageReplyShape::Login;
    traits.relayShape = PageReplyShape::Login;
    traits.relay28012IsSuccess = false;
    traits.relayPassesText = false;
    traits.servesDevicePort = false;
    traits.servesLanguage = true;
    return traits;
}

LoginJsInterface::LoginJsInterface() : PageInterfaceObject(loginTraits()) {}

void LoginJsInterface::setExitForTesting(std::function<void(int)> exitNow) {
    std::lock_guard<std::mutex> lock(exitMutex());
    exitForTesting() = std::move(exitNow);
}

void LoginJsInterface::responseMsgWithCmd(int64_t cmd, int64_t code, const json& data,
                                          const std::string& errMsg, const CallBack& callBack) {
    const json body = data.is_object() ? data : json::object();
    json responseInfo =
        cmd == 104 ? body : PageReply::responseInfo(PageReplyShape::Login, code, errMsg, body);
    responseRequestWithCmd(cmd, responseInfo, callBack);
}

void LoginJsInterface::getNasDefaultDiskSetStateWithDeviceId(const std::string& deviceId,
                                                             const std::string& accessToken,
                                                             DiskStateCompletion complateB) {
    CloudDiskRequests::defaultDiskSetState(deviceId, accessToken, std::move(complateB));
}

void LoginJsInterface::sendRequest(const std::optional<std::string>& requestText,
                                   CallBack callBack) {
    const PageCommandRequest request = PageCommandRequest::parse(requestText);
    ZMSDKTools::consoleLog(request.consoleText());
    if (request.cmd == 3000) ZMSDKTools::writeHttpResponseToDownloadDir(request.rawText);
    runCommand(request, callBack);
}

void LoginJsInterface::runCommand(const PageCommandRequest& request, const CallBack& callBack) {
    const int64_t cmd = request.cmd;
    switch (cmd) {
        case 0:
            deviceLogin(request, callBack);
            return;
        case 1:
            // The page's menu types select nothing in this program: no change, no reply.
            return;
        case 3:
            openAddress(request, callBack, false);
            return;
        case 6:
            openAddress(request, callBack, true);
            return;
        case 4:
            storePreference(request, callBack);
            return;
        case 5:
            readPreference(request, callBack);
            return;
        case 26:
            responseMsgWithCmd(cmd, 0, {{"version", ZMFunctionTools::appInfoWithType(1)}}, "",
                               callBack);
            return;
        case 52:
            relayRequest(request, callBack);
            return;
        case 100:
            reloadPage(cmd, callBack);
            return;
        case 103:
        case 104:
        case 105:
            updateCommand(request, callBack);
            return;
        case 106:
            responseMsgWithCmd(cmd, result_code::kPageNotFound, json::object(),
                               localized("p1_not_find"), callBack);
            return;
        case 200: {
            std::function<void(int)> exitNow;
            {
                std::lock_guard<std::mutex> lock(exitMutex());
                exitNow = exitForTesting();
            }
            if (exitNow) return exitNow(0);
            std::fflush(nullptr);
            _exit(0);
        }
        case 201: {
            auto self = std::static_pointer_cast<LoginJsInterface>(shared_from_this());
            ZMFunctionTools::shareFunctionTools().acquireLocalDeviceWithResponseBlock(
                [self, cmd, callBack](int64_t, const json& list, const std::string&) {
                    json devices = list.is_array() ? list : json::array();
                    dispatch::main([self, cmd, callBack, devices] {
                        self->responseMsgWithCmd(cmd, 0, {{"deviceList", devices}}, "", callBack);
                    });
                });
            return;
        }
        case 1000:
            answerLanguage(request, callBack);
            return;
        case 1004:
        case 1005:
        case 1006:
        case 1007:
        case 1008:
            cloudDiskCommand(request, callBack);
            return;
        case 1010:
            responseMsgWithCmd(cmd, 0, {{"supportFeedback", 1}}, "", callBack);
            return;
        case 1012:
            if (auto shell = ZMFunctionTools::shellServices()) shell->showLoginGuideWindow();
            responseMsgWithCmd(cmd, 0, json::object(), "", callBack);
            return;
        default:
            // 3000 (already in the HTTP log), 53 and every number the page has no use for.
            answerFallback(request, callBack);
            return;
    }
}

void LoginJsInterface::deviceLogin(const PageCommandRequest& request, const CallBack& callBack) {
    const int64_t cmd = request.cmd;
    const json& info = request.requestInfo;
    const std::string deviceToken = json_fields::textOr(info, "DeviceAccessToken");
    ZMDeviceManager& manager = ZMFunctionTools::singleDeviceManager();
    manager.setAccessToken(json_fields::textOr(info, "userToken"));
    manager.setCloudAccountModel(std::make_shared<const ZMCloudAccountModel>(
        ZMCloudAccountModel::initWithDicInfo(objectOr(request.member("userInfo")))));
    auto record = std::make_shared<ZMDeviceInfo>(
        ZMDeviceInfo::initWithCloudAreaDeviceInfo(objectOr(request.member("deviceInfo"))));
    std::string base;
    if (truthy(request.member("localAccountLogin"))) {
        base = record->connectType != 0 ? "https://" + record->remoteDomain
                                        : "http://" + record->deviceIp + ":" + record->devicePort;
    } else {
        base = ZMHttpURL::appCloudRequestDomain(0);
    }

    auto self = std::static_pointer_cast<LoginJsInterface>(shared_from_this());
    auto fail = [self, cmd, callBack](const ZMResponseInfo& reply) {
        ZMSDKTools::writeHttpResponseToDownloadDir(reply.responseFullMsg.value_or(""));
        const std::string text = ZMFunctionTools::errMsgFromMyRequestErrorCode(reply.responseCode)
                                     .value_or(reply.responseMessage.value_or(""));
        self->responseMsgWithCmd(cmd, reply.responseCode, json::object(), text, callBack);
    };
    manager.getDeviceDetailInfoWithDeviceInfo(
        record, base, deviceToken,
        [self, cmd, callBack, record, base, deviceToken, fail](const ZMResponseInfo& detail) {
            if (detail.responseCode != 0) return fail(detail);
            const json chain = dataOf(detail);
            const json* func = chain.contains("func") ? &chain["func"] : nullptr;
            ZMDeviceManager& manager = ZMFunctionTools::singleDeviceManager();
            const bool storageTool = manager.supportStorageTool(func);
            const bool spaceList = manager.supportNimSpaceList(func);
            const auto detailRecord =
                ZMDeviceManager::detailInfoFromLoginChainData(detail.responseData);
            manager.getDeviceStatusWithCloudAccessToken(
                "", deviceToken, record->device_id, storageTool, spaceList, base,
                [self, cmd, callBack, record, chain, detailRecord, deviceToken,
                 fail](const ZMResponseInfo& status) {
                    if (status.responseCode != 0) return fail(status);
                    ZMDeviceManager& manager = ZMFunctionTools::singleDeviceManager();
                    auto func = chain.find("func");
                    manager.setDeviceSupportFunctionsDic(
                        func != chain.end() ? std::optional<json>(*func) : std::nullopt);
                    auto device = std::make_shared<ZMDeviceInfo>(*record);
                    if (device->deviceIp.empty() && detailRecord) {
                        device->deviceIp = detailRecord->wan_wired_ip;
                        device->ip = detailRecord->wan_wired_ip;
                    }
                    manager.setCurrentConnectDevice(device);
                    manager.setCurrentConnectDetailDevice(
                        detailRecord ? std::make_shared<const ZMDeviceDetailInfo>(*detailRecord)
                                     : nullptr);
                    manager.setDeviceToken(deviceToken);
                    ZMFunctionTools::acquireDeviceRemoteDomain();
                    auto localUser = chain.find("userInfo");
                    if (localUser != chain.end() && localUser->is_object()) {
                        auto account = std::make_shared<ZMCloudAccountModel>();
                        account->userId = json_fields::textOr(*localUser, "user_id");
                        account->phoneNumber = json_fields::textOr(*localUser, "cloud_phone");
                        manager.setCloudAccountModel(account);
                    }
                    self->responseMsgWithCmd(cmd, status.responseCode, json::object(),
                                             status.responseMessage.value_or(""), callBack);
                    if (auto shell = ZMFunctionTools::shellServices()) shell->showWindowWithType(2);
                });
        });
}

std::optional<std::string> LoginJsInterface::rebuiltRedirectAddress(const std::string& url) {
    GUriRef parsed(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) return std::nullopt;
    GUri* uri = parsed.get();
    const char* query = g_uri_get_query(uri);
    std::string rebuilt;
    if (query) {
        for (const auto& [name, value] : queryItems(query)) {
            std::string itemValue = value;
            if (name == "redirect_uri") {
                itemValue = text_encoding::percentDecodedText(value).value_or(value);
            }
            if (!rebuilt.empty()) rebuilt += '&';
            rebuilt += ZMSDKTools::urlEncodeQueryValue(name) + "=" +
                       ZMSDKTools::urlEncodeQueryValue(itemValue);
        }
    }
    GUriRef changed(g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri), g_uri_get_userinfo(uri),
                                g_uri_get_host(uri), g_uri_get_port(uri), g_uri_get_path(uri),
                                query ? rebuilt.c_str() : nullptr, g_uri_get_fragment(uri)));
    return takeChars(g_uri_to_string(changed.get()));
}

bool LoginJsInterface::isOpenableAddress(const std::string& url) {
    GUriRef uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                g_ascii_strcasecmp(scheme, "https") == 0);
    return web && host && *host;
}

void LoginJsInterface::openAddress(const PageCommandRequest& request, const CallBack& callBack,
                                   bool rebuild) {
    const int64_t cmd = request.cmd;
    std::optional<std::string> url = request.textOrNumberMember("url");
    if (url && rebuild) url = rebuiltRedirectAddress(*url);
    auto self = std::static_pointer_cast<LoginJsInterface>(shared_from_this());
    dispatch::main([self, cmd, callBack, url] {
        // Only web addresses are opened; anything else, or an address the desktop could not
        // open, is a failure the page hears about.
        const bool opened =
            url && isOpenableAddress(*url) && ZMFunctionTools::openURLWithDefaultApplication(*url);
        if (opened) {
            self->responseMsgWithCmd(cmd, 0, json::object(), "", callBack);
        } else {
            self->responseMsgWithCmd(cmd, result_code::kUnknown, json::object(),
                                     localized("unknow_error"), callBack);
        }
    });
}

void LoginJsInterface::reloadPage(int64_t cmd, const CallBack& callBack) {
    if (!reloadPageBlock_) {
        responseMsgWithCmd(cmd, 0, json::object(), "", callBack);
        return;
    }
    std::weak_ptr<LoginJsInterface> weak =
        std::static_pointer_cast<LoginJsInterface>(shared_from_this());
    ReloadPageBlock block = reloadPageBlock_;
    block([weak, cmd, callBack] {
        if (auto self = weak.lock()) self->responseMsgWithCmd(cmd, 0, json::object(), "", callBack);
    });
}

void LoginJsInterface::cloudDiskCommand(const PageCommandRequest& request,
                                        const CallBack& callBack) {
    CloudDiskRequests::answer(*this, request, callBack, CloudDiskRequests::Variant::loginPage());
}

void LoginJsInterface::updateCommand(const PageCommandRequest& request, const CallBack& callBack) {
    const int64_t cmd = request.cmd;
    auto self = std::static_pointer_cast<LoginJsInterface>(shared_from_this());
    // The update service may answer on another thread: the reply goes out on the main thread.
    AppUpdateServices::Completion reply = [self, cmd, callBack](int64_t code, const json& data,
                                                                const std::string& message) {
        dispatch::main([self, cmd, callBack, code, data, message] {
            self->responseMsgWithCmd(cmd, code, data, message, callBack);
        });
    };
    auto update = AppUpdateServices::current();
    if (cmd == 103) {
        const json* size = request.member("fileSize");
        const int64_t bytes = size ? PageCommandRequest::integerValue(*size) : 0;
        update->downloadNewAppWithDownloadUrl(
            request.textOrNumberMember("downloadUrl").value_or(""),
            request.textOrNumberMember("fileName").value_or(""),
            bytes > 0 ? static_cast<uint64_t>(bytes) : 0, reply);
    } else if (cmd == 104) {
        update->downloadNewAppProgressWithResponseBlock(reply);
    } else {
        update->openNewAppWithResponseBlock(reply);
    }
}
