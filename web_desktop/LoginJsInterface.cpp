/*
 * Serves the login page: sendRequest parses and logs the text itself, and runCommand picks the
 * handler by command number. Most replies go through responseMsgWithCmd, which puts them in the
 * login shape. The central path is deviceLogin, which stores the user's token and account, runs
 * DeviceLoginChain, and on success records the device, answers the page and switches windows, in
 * that order. Handlers that answer later hold a shared pointer to this object, except the reload,
 * which holds a weak one; the object must therefore be owned by a shared_ptr.
 */
#include "web_desktop/LoginJsInterface.h"

#include "platform/Dispatch.h"
#include "platform/JsonFields.h"
#include "platform/ProcessEnd.h"
#include "services/AppUpdateServices.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceDetailInfo.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/CloudDiskRequests.h"
#include "web_desktop/DeviceLoginChain.h"
#include "web_desktop/FeedbackWindowOpening.h"
#include "web_desktop/PageUpdateCommand.h"
#include "web_desktop/WebAddressOpening.h"

#include <glib.h>

namespace {

using json = nlohmann::ordered_json;

// Gives {} for a missing member (null pointer) as well as for one of another type, so the model
// initialisers always receive an object.
json objectOr(const json* value) {
    return value && value->is_object() ? *value : json::object();
}

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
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

void LoginJsInterface::responseMsgWithCmd(int64_t cmd, int64_t code, const json& data,
                                          const std::string& errMsg, const CallBack& callBack) {
    // Data of any other type, such as null or an array, is replaced by {}. Command 104 then sends
    // that body bare, without code and errMsg: code 5 with null data goes out as {} for 104, but
    // as a full login reply with code 5 for 103.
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
    // Command 3000 only carries text for the HTTP log. It still goes on to runCommand, where the
    // default case answers it, so the page gets a reply as well.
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
        case 200:
            // At once, without the shutdown steps, but with the preferences and logs written.
            process_end::endAtOnce(0);
            return;
        case 201: {
            auto self = std::static_pointer_cast<LoginJsInterface>(shared_from_this());
            ZMFunctionTools::shareFunctionTools().acquireLocalDeviceWithResponseBlock(
                [self, cmd, callBack](int64_t, const json& list, const std::string&) {
                    // The service's code is not passed on: the page gets code 0 with the list, or
                    // with [] when no array came. The list is copied because the reference is
                    // valid only during this completion, while the reply is handed to the main
                    // thread.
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
        case 1011: {
            // The feedback that 1010 offers: the same window the login guide opens.
            auto self = std::static_pointer_cast<LoginJsInterface>(shared_from_this());
            FeedbackWindowOpening::open([self, cmd, callBack] {
                self->responseMsgWithCmd(cmd, 0, json::object(), "", callBack);
            });
            return;
        }
        case 1012:
            // The success is sent even when there is no shell to show the window.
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
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    // The user's token and the account are stored before the chain starts, not in its success
    // handler, so they are already in the device manager while its steps run.
    manager.setAccessToken(json_fields::textOr(info, "userToken"));
    manager.setCloudAccountModel(std::make_shared<const ZMCloudAccountModel>(
        ZMCloudAccountModel::initWithDicInfo(objectOr(request.member("userInfo")))));
    // The record is shared because the chain keeps it across its steps and hands it back in the
    // outcome for recordDevice.
    auto record = std::make_shared<ZMDeviceInfo>(
        ZMDeviceInfo::initWithCloudAreaDeviceInfo(objectOr(request.member("deviceInfo"))));
    // A local-account login asks the device directly at the address in its record; every other
    // login, including one without the flag, sends the same chain to the cloud's request domain.
    const std::string base = request.boolMember("localAccountLogin")
                                 ? DeviceLoginChain::deviceBase(*record)
                                 : ZMHttpURL::appCloudRequestDomain(0);

    auto self = std::static_pointer_cast<LoginJsInterface>(shared_from_this());
    DeviceLoginChain::run(
        record, base, deviceToken,
        [self, cmd, callBack](const DeviceLoginChain::Outcome& outcome) {
            // The order matters: the device is recorded first, so it is the current one when the
            // page hears of the success and when the next window opens. The reply goes out before
            // the window switch, while the login page is still the one shown.
            DeviceLoginChain::recordDevice(outcome);
            self->responseMsgWithCmd(cmd, outcome.status.responseCode, json::object(),
                                     outcome.status.responseMessage.value_or(""), callBack);
            if (auto shell = ZMFunctionTools::shellServices()) shell->showWindowWithType(2);
        },
        [self, cmd, callBack](const ZMResponseInfo& reply) {
            // A failed chain records no device and leaves the window as it is. The full reply goes
            // to the HTTP log, since the page gets only the code and a text.
            ZMSDKTools::writeHttpResponseToDownloadDir(reply.responseFullMsg.value_or(""));
            // The text known for the error code comes first, then the reply's own message, then
            // "".
            const std::string text =
                ZMFunctionTools::errMsgFromMyRequestErrorCode(reply.responseCode)
                    .value_or(reply.responseMessage.value_or(""));
            self->responseMsgWithCmd(cmd, reply.responseCode, json::object(), text, callBack);
        });
}

void LoginJsInterface::openAddress(const PageCommandRequest& request, const CallBack& callBack,
                                   bool rebuild) {
    const int64_t cmd = request.cmd;
    std::optional<std::string> url = request.textOrNumberMember("url");
    // Only command 6 asks for the rebuilding; command 3 opens the address as the page sent it. A
    // missing "url" stays empty and ends in the failure reply below.
    if (url && rebuild) url = WebAddressOpening::rebuiltRedirectAddress(*url);
    auto self = std::static_pointer_cast<LoginJsInterface>(shared_from_this());
    dispatch::main([self, cmd, callBack, url] {
        // Only web addresses are opened; anything else, or an address the desktop could not
        // open, is a failure the page hears about.
        const bool opened = url && WebAddressOpening::openWebAddress(*url);
        if (opened) {
            self->responseMsgWithCmd(cmd, 0, json::object(), "", callBack);
        } else {
            self->responseMsgWithCmd(cmd, result_code::kUnknown, json::object(),
                                     localized("unknow_error"), callBack);
        }
    });
}

void LoginJsInterface::reloadPage(int64_t cmd, const CallBack& callBack) {
    // With no reload block set there is nothing to wait for, so the page gets its success at once.
    if (!reloadPageBlock_) {
        responseMsgWithCmd(cmd, 0, json::object(), "", callBack);
        return;
    }
    // The block may keep the continuation for as long as it likes, so a weak pointer is used: it
    // does not hold the page object alive, and if the object has gone by then, no reply is sent.
    std::weak_ptr<LoginJsInterface> weak =
        std::static_pointer_cast<LoginJsInterface>(shared_from_this());
    // A local copy is called, so the function stays intact even if setReloadPageBlock replaces the
    // member while it runs.
    ReloadPageBlock block = reloadPageBlock_;
    block([weak, cmd, callBack] {
        if (auto self = weak.lock()) self->responseMsgWithCmd(cmd, 0, json::object(), "", callBack);
    });
}

void LoginJsInterface::cloudDiskCommand(const PageCommandRequest& request,
                                        const CallBack& callBack) {
    // Commands 1004 to 1008 share this path with the desktop page; the variant selects the login
    // page's behaviour, and the object itself is passed along for the reply.
    CloudDiskRequests::answer(*this, request, callBack, CloudDiskRequests::Variant::loginPage());
}

void LoginJsInterface::updateCommand(const PageCommandRequest& request, const CallBack& callBack) {
    const int64_t cmd = request.cmd;
    auto self = std::static_pointer_cast<LoginJsInterface>(shared_from_this());
    // Serves 103, 104 and 105. All three answer through responseMsgWithCmd, which is where the
    // progress data of 104 loses the login shape around it.
    PageUpdateCommand::run(
        request, [self, cmd, callBack](int64_t code, const json& data, const std::string& message) {
            self->responseMsgWithCmd(cmd, code, data, message, callBack);
        });
}
