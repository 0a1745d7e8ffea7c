/*
 * Serves the page's commands for the program's settings, its main window, user feedback and
 * updates. Work on the cache folder and the login start runs in the background and returns to the
 * main thread to reply, while the zoom, version and close settings are answered within the call.
 * Feedback and updates pass a callback along, and the reply is sent from there. Several related
 * commands share one handler, which tells them apart by the request's number.
 */
#include "web_desktop/MainJsSettingsCommands.h"

#include "platform/Dispatch.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/MainJsCommandSupport.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageReplyShape.h"
#include "web_desktop/PageUpdateCommand.h"
#include "web_desktop/WebAddressOpening.h"

#include <filesystem>
#include <system_error>

namespace {

using namespace main_js;

// 6.
void openAddress(MainJsInterface& self, const PageCommandRequest& request,
                 const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    // A missing address is not refused here: the empty optional travels to the main thread and
    // ends in the same failure reply as an address that does not open.
    std::optional<std::string> url = request.textOrNumberMember("url");
    if (url) url = WebAddressOpening::rebuiltRedirectAddress(*url);
    dispatch::main([reply, url] {
        // Only web addresses open; one that does not is a failure the page hears about.
        if (url && WebAddressOpening::openWebAddress(*url)) {
            reply(json{{"error_code", 0}});
        } else {
            reply(PageReply::responseInfo(Shape::A, result_code::kUrlOpenFailed,
                                          localized("url_open_failed")));
        }
    });
}

// 20, 21.
void cacheSize(MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    const bool empty = request.cmd == 21;
    dispatch::background([reply, empty] {
        // Starts as true so that command 20, which deletes nothing, takes the success path.
        bool removed = true;
        if (empty) {
            std::error_code error;
            // With this overload a file system failure lands in `error` instead of being thrown
            // out of the background task. A folder that does not exist is no error, so emptying
            // the cache twice in a row succeeds.
            std::filesystem::remove_all(ZMSDKTools::ourAppCacheArea(), error);
            if (error) {
                ZMSDKTools::writeTransmitFileToDownloadDir("cache removal failed: " +
                                                           error.message());
                removed = false;
            }
        }
        // Measured after the removal, so command 21 reports what is left. The failure reply
        // carries this size too, since a removal that fails may already have deleted part of the
        // folder.
        const int64_t size = ZMSDKTools::folderSizeAtPath(ZMSDKTools::ourAppCacheArea());
        dispatch::main([reply, removed, size] {
            // A negative size is sent as 0; the cast to unsigned would otherwise turn -1 into
            // 18446744073709551615.
            const json data = {{"size", static_cast<uint64_t>(size < 0 ? 0 : size)}};
            if (!removed) {
                reply(PageReply::responseInfo(Shape::A, result_code::kDeleteFailed,
                                              localized("file_delete_failed"), data));
                return;
            }
            reply(PageReply::responseInfo(Shape::A, 0, "", data));
        });
    });
}

// 22, 23.
void startAtLogin(MainJsInterface& self, const PageCommandRequest& request,
                  const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    const bool write = request.cmd == 23;
    const bool wanted = request.boolMember("isOpen");
    dispatch::background([reply, write, wanted] {
        // A switch that did not take is reported, and the setting keeps what holds.
        const bool switched = !write || tools().updateAutoStartApp(wanted);
        const bool isOpen = tools().autoStartApp();
        dispatch::main([reply, switched, isOpen] {
            reply(switched ? PageReply::responseInfo(Shape::A, 0, "", {{"isOpen", isOpen}})
                           : PageReply::responseInfo(Shape::A, result_code::kAutoStartFailed,
                                                     localized("auto_start_failed"),
                                                     {{"isOpen", isOpen}}));
        });
    });
}

// 26.
void version(MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack) {
    self.responseRequestWithCmd(
        request.cmd,
        PageReply::responseInfo(Shape::A, 0, "",
                                {{"version", ZMFunctionTools::appInfoWithType(1)}}),
        callBack);
}

// 50.
void sendFeedback(MainJsInterface& self, const PageCommandRequest& request,
                  const CallBack& callBack) {
    // A missing contact or content is passed on as empty text, not refused.
    tools().sendFeedbackWithContact(
        request.textMember("contact").value_or(""), request.textMember("content").value_or(""),
        request.boolMember("sendLog"), answerIn(Shape::B, self.responderFor(request, callBack)));
}

// 54.
void controlWindow(MainJsInterface& self, const PageCommandRequest& request,
                   const CallBack& callBack) {
    const json* value = request.member("controlType");
    // A missing control type counts as 0 and so asks for full screen.
    const int64_t type = value ? PageCommandRequest::integerValue(*value) : 0;
    using Control = ShellServices::MainWindowControl;
    // Stays empty for a type outside 0 to 3, so no unknown number reaches the shell. The page gets
    // the plain success reply in either case.
    std::optional<Control> control;
    switch (type) {
        case 0:
            control = Control::EnterFullScreen;
            break;
        case 1:
            control = Control::LeaveFullScreen;
            break;
        case 2:
            control = Control::Close;
            break;
        case 3:
            control = Control::Miniaturize;
            break;
        default:
            break;
    }
    auto shell = ZMFunctionTools::shellServices();
    if (control && shell) shell->controlMainWindow(*control);
    self.responseRequestWithCmd(request.cmd, PageReply::plainSuccess(Shape::B), callBack);
}

// 55, 56.
void setZoom(MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack) {
    // The factor is brought into range once, and the same value goes to the window and to the
    // tools that keep it. It is kept even when there is no shell to apply it to.
    const double factor = MainJsSettingsCommands::zoomFactorOf(request.member("factor"));
    if (auto shell = ZMFunctionTools::shellServices()) shell->changeMainWindowZoomFactor(factor);
    tools().updateMainWindowZoomFactor(factor);
    self.responseRequestWithCmd(request.cmd, PageReply::plainSuccess(Shape::B), callBack);
}

void readZoom(MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack) {
    // Answers with the factor the tools keep, not one read from the window, so it needs no shell.
    self.responseRequestWithCmd(
        request.cmd,
        PageReply::responseInfo(Shape::B, 0, "", {{"factor", tools().mainWindowZoomFactor()}}),
        callBack);
}

// 57 to 61.
void feedbackMedia(MainJsInterface& self, const PageCommandRequest& request,
                   const CallBack& callBack) {
    // The one responder serves whichever call the number selects, and each of them replies through
    // its callback.
    auto reply = self.responderFor(request, callBack);
    switch (request.cmd) {
        case 57:
            return tools().userEnterFeedbackPageWithResponseBlock(answerIn(Shape::B, reply));
        case 58:
            return tools().userExistFeedbackPageWithResponseBlock(answerIn(Shape::B, reply));
        case 59:
            return tools().userUploadFeedbackMediaWithResponseBlock(answerIn(Shape::B, reply));
        case 60:
            // The progress entries are a list.
            return tools().userUploadFeedbackMediaProgressWithTaskKey(
                request.textMember("taskKey").value_or(""),
                [reply](int64_t code, const json& data, const std::string& message) {
                    // Built by hand instead of through answerIn, so that `data` is a list in every
                    // reply: null or an object is sent as an empty list. Code and message pass
                    // through as they came.
                    reply(json{{"error_code", code},
                               {"error_msg", message},
                               {"data", data.is_array() ? data : json::array()}});
                });
        // Stands for command 61, the only other number that install routes here. A further number
        // added to that range would cancel an upload unless it gets a case of its own.
        default:
            return tools().userCancelFeedbackMediaWithTaskKey(
                request.textMember("taskKey").value_or(""), answerIn(Shape::B, reply));
    }
}

// 62.
void sendFeedbackWithType(MainJsInterface& self, const PageCommandRequest& request,
                          const CallBack& callBack) {
    // Unlike command 50, this one also carries a feedback type, which is turned into text first
    // because the page may send it as text, as a number or not at all.
    tools().userSendFeedbackWithContact(
        request.textMember("contact").value_or(""), request.textMember("content").value_or(""),
        request.boolMember("sendLog"),
        MainJsSettingsCommands::feedbackTypeText(request.member("type")), false,
        answerIn(Shape::B, self.responderFor(request, callBack)));
}

// 64, 65.
void readCloseQuits(MainJsInterface& self, const PageCommandRequest& request,
                    const CallBack& callBack) {
    self.responseRequestWithCmd(
        request.cmd,
        PageReply::responseInfo(Shape::B, 0, "",
                                {{"quit", ZMFunctionTools::mainWindowCloseQuitApp()}}),
        callBack);
}

void setCloseQuits(MainJsInterface& self, const PageCommandRequest& request,
                   const CallBack& callBack) {
    // The new setting is written before the reply goes out, so a page that reads it back on
    // success asks after the change.
    ZMFunctionTools::updateMainWindowCloseQuitApp(request.boolMember("quit"));
    self.responseRequestWithCmd(request.cmd, PageReply::plainSuccess(Shape::B), callBack);
}

// 103 to 105.
void update(MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    // Taken from the request now and captured by value, because the callback may run after the
    // request is gone. Command 104 gets the bare data object, with no code or message of its own;
    // 103 and 105 get theirs wrapped in shape B.
    const bool progress = request.cmd == 104;
    PageUpdateCommand::run(
        request, [reply, progress](int64_t code, const json& data, const std::string& message) {
            // The progress is the reply itself.
            if (progress) return reply(data.is_object() ? data : json::object());
            reply(PageReply::responseInfo(Shape::B, code, message, data));
        });
}

}  // namespace

// Only a JSON number counts: the text "1.5" gives 1.0. The trip through a float shows in the
// result, so 1.1, if the range allows it, comes back as about 1.10000002.
double MainJsSettingsCommands::zoomFactorOf(const json* factor) {
    if (!factor || !factor->is_number()) return 1.0;
    const double value = factor->get<double>();
    // The negated comparison also catches NaN, which compares false with everything; a test for
    // `value <= 0.0` would let it through to the clamp.
    if (!(value > 0.0)) return 1.0;
    // Read as a 32-bit float, as the store keeps it (the range fits a float).
    return static_cast<double>(static_cast<float>(ZMFunctionTools::clampedZoomFactor(value)));
}

// Text is returned without quotes, which dump would add. The number 3 becomes `3`, and an explicit
// JSON null becomes `null`, which stays distinct from the "(null)" of a missing type.
std::string MainJsSettingsCommands::feedbackTypeText(const json* type) {
    if (!type) return "(null)";
    if (type->is_string()) return type->get<std::string>();
    return type->dump();
}

void MainJsSettingsCommands::install(MainJsInterface& native) {
    native.setCommandHandler(6, openAddress);
    native.setCommandHandler(20, cacheSize);
    native.setCommandHandler(21, cacheSize);
    native.setCommandHandler(22, startAtLogin);
    native.setCommandHandler(23, startAtLogin);
    native.setCommandHandler(26, version);
    native.setCommandHandler(50, sendFeedback);
    native.setCommandHandler(54, controlWindow);
    native.setCommandHandler(55, setZoom);
    native.setCommandHandler(56, readZoom);
    // The upper bound is included and matters to the handler, whose default case takes the last
    // number, 61, as the cancel command.
    for (int64_t cmd = 57; cmd <= 61; ++cmd) native.setCommandHandler(cmd, feedbackMedia);
    native.setCommandHandler(62, sendFeedbackWithType);
    native.setCommandHandler(64, readCloseQuits);
    native.setCommandHandler(65, setCloseQuits);
    for (int64_t cmd = 103; cmd <= 105; ++cmd) native.setCommandHandler(cmd, update);
}
