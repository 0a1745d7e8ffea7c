#include "web_desktop/MainJsTransferRelay.h"

#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpRequest.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "transfers/ZMDataTranmitManager.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageReplyShape.h"

#include <utility>

std::string MainJsTransferRelay::operationForCommand(int64_t cmd) {
    switch (cmd) {
        case 27:
            return "get_list";
        case 28:
            return "del";
        case 29:
            return "clear";
        case 30:
            return "start";
        case 31:
            return "stop";
        default:
            return {};
    }
}

MainJsTransferRelay::json MainJsTransferRelay::bodyForCommand(int64_t cmd,
                                                              const json& requestInfo) {
    json body = requestInfo.is_object() ? requestInfo : json::object();
    auto& manager = ZMDeviceManager::shareDeviceManager();
    if (cmd == 27) {
        auto account = manager.cloudAccountModel();
        auto device = manager.currentConnectDevice();
        body["user_id"] = account ? account->userId : std::string();
        body["device_id"] = device ? device->device_id : std::string();
    } else {
        body["kid"] = manager.deviceToken();
    }
    return body;
}

void MainJsTransferRelay::relay(int64_t cmd, const json& requestInfo,
                                std::function<void(const json&)> done) {
    const std::string opt = operationForCommand(cmd);
    // Only a started module serves the middleware on its port. Before the start and after the
    // teardown that port may belong to another program on this computer (the module's own
    // server may have moved past it), so nothing is sent and the page hears that the list
    // cannot be reached.
    auto link = ZMFunctionTools::transferLinkServices();
    if (!link || !link->transmitModuleIsStart()) {
        if (done) {
            done(PageReply::responseInfo(
                PageReplyShape::A, result_code::kRelayRefused,
                ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error"),
                json::object()));
        }
        return;
    }
    const int32_t port = link->currentPort();
    // Reading the list changes nothing: the page's polls may take the connection the last one
    // left open instead of opening (and closing) one each time.
    ZMHttpRequestOptions options;
    options.idempotent = cmd == 27;
    ZMDataTranmitManager::sendOperation(
        std::to_string(port), opt, bodyForCommand(cmd, requestInfo),
        [done = std::move(done)](const ZMResponseInfo& info) {
            std::string message;
            if (auto local = ZMFunctionTools::errMsgFromMyRequestErrorCode(info.responseCode)) {
                message = *local;
            } else if (info.responseMessage) {
                message = *info.responseMessage;
            }
            if (info.responseCode != 0) {
                ZMSDKTools::writeHttpResponseToDownloadDir(info.responseFullMsg.value_or(
                    "transfer relay failed with code " + std::to_string(info.responseCode)));
            }
            const json* data = info.jsonData();
            if (done) {
                done(PageReply::responseInfo(PageReplyShape::A, info.responseCode, message,
                                             data ? *data : json::object()));
            }
        },
        options);
}

void MainJsTransferRelay::install(MainJsInterface& native) {
    for (int64_t cmd = 27; cmd <= 31; ++cmd) {
        native.setCommandHandler(cmd, [](MainJsInterface& self, const PageCommandRequest& request,
                                         const MainJsInterface::CallBack& callBack) {
            relay(request.cmd, request.requestInfo, self.responderFor(request, callBack));
        });
    }
}
