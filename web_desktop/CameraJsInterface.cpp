/*
 * Answers the commands of a camera page. sendRequest hands the text to the base class together
 * with a callback into runCommand, where the command number picks the step. Camera data comes from
 * a weakly held host and socket messages leave through a replaceable sender, so either can be
 * missing and each case has its own reply.
 */
#include "web_desktop/CameraJsInterface.h"

#include "services/OVWebSocketManage.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

namespace {
using json = nlohmann::ordered_json;
}  // namespace

// Relayed answers use shape B and the preference and fallback ones shape A. Replies about socket
// messages use shape C, which sendSocketMessage names itself, so a change here does not reach
// them.
PageInterfaceTraits CameraJsInterface::cameraTraits() {
    PageInterfaceTraits traits;
    traits.name = "CameraJsInterface";
    traits.preferenceShape = PageReplyShape::A;
    traits.fallbackShape = PageReplyShape::A;
    traits.relayShape = PageReplyShape::B;
    traits.relayPassesText = true;
    traits.servesDevicePort = true;
    traits.servesLanguage = true;
    traits.logsEvaluations = true;
    return traits;
}

CameraJsInterface::CameraJsInterface()
    : PageInterfaceObject(cameraTraits()), sender_([](const json& message) {
          // The manager is looked up at each send, not when the page object is built.
          return OVWebSocketManage::shareManager().sendNgMessage(message);
      }) {}

void CameraJsInterface::setCameraVC(const std::shared_ptr<CameraMonitorHost>& host) {
    // The typed reference serves command 1 and the base class gets the same host; both must be set
    // together or they would refer to different windows.
    cameraVC_ = host;
    setPageHost(host);
}

void CameraJsInterface::sendRequest(const std::optional<std::string>& requestText,
                                    CallBack callBack) {
    // The lambda holds callBack by reference, so it may run only while sendRequest is still on the
    // stack.
    receiveRequest(requestText, "sendRequest:", [&](const PageCommandRequest& request) {
        runCommand(request, callBack);
    });
}

void CameraJsInterface::runCommand(const PageCommandRequest& request, const CallBack& callBack) {
    const int64_t cmd = request.cmd;
    switch (cmd) {
        case 1: {
            // The locked pointer keeps the host alive during the read. A host that has gone, a
            // missing description and one that is not an object all answer code 0 with an empty
            // object.
            auto host = cameraVC();
            std::optional<json> camera = host ? host->readCameraInfo() : std::nullopt;
            responseRequestWithCmd(
                cmd,
                PageReply::responseInfo(PageReplyShape::A, 0, "",
                                        camera && camera->is_object() ? *camera : json::object()),
                callBack);
            return;
        }
        case 4:
            storePreference(request, callBack);
            return;
        case 5:
            readPreference(request, callBack);
            return;
        case 52:
            relayRequest(request, callBack);
            return;
        case 53:
            resolveDevicePort(request, callBack);
            return;
        case 75:
            sendSocketMessage(request, callBack);
            return;
        case 1000:
            answerLanguage(request, callBack);
            return;
        case 3000:
            // Only logged: the page gets no answer.
            ZMSDKTools::writeHttpResponseToDownloadDir(request.rawText);
            return;
        default:
            answerFallback(request, callBack);
            return;
    }
}

void CameraJsInterface::sendSocketMessage(const PageCommandRequest& request,
                                          const CallBack& callBack) {
    const json* message = request.member("message");
    bool sent = false;
    // An absent or null message, or an empty sender, leaves sent false and ends in the failure
    // reply below.
    if (message && !message->is_null() && sender_) {
        // A text goes out unchanged, any other value as its JSON text.
        const bool asIs = message->is_string() || message->is_object();
        // Objects are passed on as objects too; the number 5 becomes the text "5" and an array
        // [1,2] the text "[1,2]". The replace handler keeps dump from throwing on invalid UTF-8.
        sent = sender_(asIs ? *message
                            : json(message->dump(-1, ' ', false, json::error_handler_t::replace)));
    }
    if (sent) {
        responseRequestWithCmd(request.cmd, PageReply::plainSuccess(PageReplyShape::C), callBack);
        return;
    }
    responseRequestWithCmd(
        request.cmd,
        PageReply::responseInfo(PageReplyShape::C, result_code::kMessageSendFailed,
                                ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(
                                    "message_send_failed")),
        callBack);
}
