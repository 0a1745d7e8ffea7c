/*
 * Answers the feedback page's commands by number. The base class turns the raw text into a request
 * for runCommand, whose switch passes uploads, progress and cancelling to ZMFunctionTools, sending
 * to sendFeedback, and the rest to inherited handlers. The service completions for 59 to 62 come
 * back through answer, which gives their replies one shape. They hold a shared pointer to this
 * object, so it must be owned by a shared_ptr.
 */
#include "web_desktop/FeedbackInterface.h"

#include "platform/Dispatch.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"

namespace {

using json = nlohmann::ordered_json;

}  // namespace

PageInterfaceTraits FeedbackInterface::feedbackTraits() {
    PageInterfaceTraits traits;
    traits.name = "FeedbackInterface";
    traits.preferenceShape = PageReplyShape::A;
    traits.fallbackShape = PageReplyShape::A;
    return traits;
}

FeedbackInterface::FeedbackInterface() : PageInterfaceObject(feedbackTraits()) {}

void FeedbackInterface::sendRequest(const std::optional<std::string>& requestText,
                                    CallBack callBack) {
    // The lambda holds callBack by reference, so it is valid only until sendRequest returns;
    // whatever may finish later has to copy callBack, as the handlers below do.
    receiveRequest(requestText, "",
                   [&](const PageCommandRequest& request) { runCommand(request, callBack); });
}

void FeedbackInterface::answer(int64_t cmd, int64_t code, const std::string& message,
                               const json& data, const json& none, const CallBack& callBack) {
    // The kind of none decides which data is accepted: command 60 passes [], so an object or null
    // from the service becomes [], while 59 passes {} and an array becomes {}. The page can rely
    // on the type of data even after a failure.
    const bool given = none.is_array() ? data.is_array() : data.is_object();
    responseRequestWithCmd(
        cmd, json{{"error_code", code}, {"error_msg", message}, {"data", given ? data : none}},
        callBack);
}

void FeedbackInterface::runCommand(const PageCommandRequest& request, const CallBack& callBack) {
    const int64_t cmd = request.cmd;
    auto self = std::static_pointer_cast<FeedbackInterface>(shared_from_this());
    // Builds the completion for one command around its empty value. Everything is captured by
    // copy, so it stays valid if the service finishes after runCommand has returned.
    auto replyWith = [self, cmd, callBack](json none) {
        return [self, cmd, callBack, none](int64_t code, const json& data,
                                           const std::string& message) {
            self->answer(cmd, code, message, data, none, callBack);
        };
    };
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    switch (cmd) {
        case 59:
            tools.userUploadFeedbackMediaWithResponseBlock(replyWith(json::object()));
            return;
        case 60:
            tools.userUploadFeedbackMediaProgressWithTaskKey(
                request.textOrNumberMember("taskKey").value_or(""), replyWith(json::array()));
            return;
        case 61:
            tools.userCancelFeedbackMediaWithTaskKey(
                request.textOrNumberMember("taskKey").value_or(""), replyWith(json::object()));
            return;
        case 62:
            sendFeedback(request, callBack);
            return;
        case 4:
            storePreference(request, callBack);
            return;
        case 5:
            readPreference(request, callBack);
            return;
        default:
            answerFallback(request, callBack);
            return;
    }
}

void FeedbackInterface::sendFeedback(const PageCommandRequest& request, const CallBack& callBack) {
    const int64_t cmd = request.cmd;
    auto self = std::static_pointer_cast<FeedbackInterface>(shared_from_this());
    ZMFunctionTools::shareFunctionTools().userSendFeedbackWithContact(
        request.textOrNumberMember("contact").value_or(""),
        request.textOrNumberMember("content").value_or(""),
        PageCommandRequest::boolValue(request.member("sendLog")),
        request.textOrNumberMember("type").value_or(""), true,
        [self, cmd, callBack](int64_t code, const json& data, const std::string& message) {
            // Only code 0 schedules the close; any other code just sends the reply. The timer
            // holds a weak pointer, so the wait does not keep the page object alive.
            if (code == 0) {
                // The window this page lives in closes a moment after the page heard of the
                // success; a window the user closed (or opened anew) meanwhile is left alone.
                std::weak_ptr<FeedbackInterface> weak = self;
                dispatch::after(kCloseDelayAfterSend, [weak] {
                    auto page = weak.lock();
                    if (!page || page->pageHostIsGone()) return;
                    if (auto shell = ZMFunctionTools::shellServices()) shell->closeFeedbackWindow();
                });
            }
            self->answer(cmd, code, message, data, json::object(), callBack);
        });
}
