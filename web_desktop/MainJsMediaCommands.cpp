/*
 * Opens files for viewing, chooses and checks the video player, plays a movie wall and passes
 * camera requests to the shell. Command 70 first asks the device for its player configuration,
 * then picks the built-in player or an application in the answer's callback. Commands 68 and 70
 * share the player path kept in the user defaults: what 68 stores or removes decides whether 70
 * may start an application.
 */
#include "web_desktop/MainJsMediaCommands.h"

#include "platform/JsonFields.h"
#include "platform/UserDefaults.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMHttpRequest.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResponseInfo.h"
#include "web_desktop/MainJsCommandSupport.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageReplyShape.h"

namespace {

using namespace main_js;

// The list is handed over unfiltered. A request without one gives a null value, so users of the
// result must test for an array first.
json listOf(const PageCommandRequest& request) {
    const json* list = request.member("file_list");
    return list ? *list : json();
}

// The browse completion: success in shape A, a failure in `failureShape`.
ZMFunctionTools::ViewingCompletion answerBrowse(Responder reply, Shape failureShape) {
    return [reply = std::move(reply), failureShape](int64_t code, const std::string& message) {
        reply(code == 0 ? PageReply::plainSuccess(Shape::A)
                        : PageReply::responseInfo(failureShape, code, message));
    };
}

// 1.
void openFiles(MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack) {
    const json list = listOf(request);
    bool album = false;
    // The order matters: front may not be called on an empty list. Only the first entry's
    // "albumFiles" is read, and it then counts for the whole list.
    if (list.is_array() && !list.empty() && list.front().is_object()) {
        auto flag = list.front().find("albumFiles");
        album = flag != list.front().end() && PageCommandRequest::boolValue(&*flag);
    }
    tools().browseFileWithFilePaths(list, album, false, "",
                                    answerBrowse(self.responderFor(request, callBack), Shape::A));
}

// The player application the user chose on this computer, "" for the built-in player.
std::string chosenPlayer() {
    return UserDefaults::standardUserDefaults().stringForKey(
        ZMFunctionTools::kLocalVideoPlayerPathKey);
}

// 68. With "builtIn" true nothing is picked: the chosen application is forgotten, so videos
// play in the built-in player again whatever the device's setting names.
void choosePlayer(MainJsInterface& self, const PageCommandRequest& request,
                  const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    if (PageCommandRequest::boolValue(request.member("builtIn"))) {
        // The stored path goes before the reply is sent, so a command 70 that follows the reply
        // already finds no chosen application.
        UserDefaults::standardUserDefaults().removeObjectForKey(
            ZMFunctionTools::kLocalVideoPlayerPathKey);
        reply(PageReply::responseInfo(Shape::C, 0, "", json{{"path", ""}}));
        return;
    }
    tools().selecteLocalVideoAppPathWithComplateBlock(answerIn(Shape::C, reply));
}

// 69.
void checkPlayer(MainJsInterface& self, const PageCommandRequest& request,
                 const CallBack& callBack) {
    const json* path = request.member("path");
    // A missing path, or one that is not text, is judged as an empty path and not refused
    // separately.
    const std::string text = path && path->is_string() ? path->get<std::string>() : std::string();
    self.responseRequestWithCmd(
        request.cmd,
        ZMFunctionTools::videoPlayerErrInfoDic(ZMFunctionTools::judgeVideoPlayer(text)), callBack);
}

// 70.
void playMovieWall(MainJsInterface& self, const PageCommandRequest& request,
                   const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    const json list = listOf(request);
    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    auto device = manager.currentConnectDevice();
    // With no device connected the URL is built with an empty device id, and the request is still
    // sent.
    const std::string url = ZMHttpURL::withAccessTokenAndDeviceId(
        ZMHttpURL::appDeviceRequestDomain() + ZMHttpURL::kGatewayProxyPath, manager.accessToken(),
        device ? device->device_id : std::string());
    // The answer may come after this function has returned, so its callback owns copies of the
    // responder and the list.
    ZMHttpRequest::requestURL(
        url, 0, json{{"kid", manager.deviceToken()}}, {},
        std::string(MainJsMediaCommands::kPlayerConfigService),
        std::string(MainJsMediaCommands::kPlayerConfigRoute),
        [reply, list](const ZMResponseInfo& answer) {
            // A failed configuration request ends the command: nothing is played, not even in the
            // built-in player. A code without a known text gives an empty message.
            if (answer.responseCode != 0) {
                reply(PageReply::responseInfo(
                    Shape::C, answer.responseCode,
                    ZMFunctionTools::errMsgFromMyRequestErrorCode(answer.responseCode)
                        .value_or("")));
                return;
            }
            const json* config = answer.jsonData();
            // The device asks for the player application only where the user chose one here;
            // otherwise the built-in player, whatever the configuration names.
            const bool application = config && config->is_object() &&
                                     json_fields::integer(*config, "type") == 1 &&
                                     !chosenPlayer().empty();
            // The built-in player gets the list in its original order and an empty player path;
            // only an application gets the turned list. With "type" 1 but no application chosen
            // here, this branch is taken.
            if (!application) {
                return tools().browseFileWithFilePaths(list, false, true, "",
                                                       answerBrowse(reply, Shape::C));
            }
            // Only the player the user chose on this computer may be launched.
            const std::string player = json_fields::textOr(*config, "player");
            // The path judged and launched is the one in the device's answer, while the stored
            // choice only opened the way to this point. A verdict other than 0 is sent to the page
            // and nothing starts.
            const int32_t verdict = ZMFunctionTools::judgeVideoPlayer(player);
            if (verdict != 0) return reply(ZMFunctionTools::videoPlayerErrInfoDic(verdict));
            tools().browseFileWithFilePaths(MainJsMediaCommands::rotatedToClicked(list), false,
                                            true, player, answerBrowse(reply, Shape::C));
        });
}

// 76, 77: no reply.
void openCamera(MainJsInterface&, const PageCommandRequest& request, const CallBack&) {
    // Without shell services the request is dropped, and as this command has no reply the page is
    // not told.
    if (auto shell = ZMFunctionTools::shellServices()) {
        shell->showCameraWindowWithInfo(request.requestInfo);
    }
}

void cameraDeleted(MainJsInterface&, const PageCommandRequest& request, const CallBack&) {
    if (auto shell = ZMFunctionTools::shellServices()) {
        shell->cameraHasDelelted(request.requestInfo);
    }
}

}  // namespace

// The list is turned, not sorted: with c clicked, a, b, c, d becomes c, d, a, b, so playing starts
// at the clicked entry and the rest follow in a circle. Anything but an array comes back
// unchanged.
MainJsMediaCommands::json MainJsMediaCommands::rotatedToClicked(const json& list) {
    if (!list.is_array()) return list;
    size_t clicked = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const json& entry = list[i];
        // An entry that is not an object cannot be the clicked one, but it keeps its place in the
        // turned list.
        if (!entry.is_object()) continue;
        auto flag = entry.find("is_click");
        if (flag != entry.end() && PageCommandRequest::boolValue(&*flag)) {
            // The first flagged entry wins; later flags are not looked at.
            clicked = i;
            break;
        }
    }
    // Zero means that the first entry was clicked or that none was; either way the order is
    // already right.
    if (clicked == 0) return list;
    json turned = json::array();
    for (size_t i = clicked; i < list.size(); ++i) turned.push_back(list[i]);
    for (size_t i = 0; i < clicked; ++i) turned.push_back(list[i]);
    return turned;
}

// The rows of 76 and 77 are marked as never answered. Installing handlers for them is what makes
// them do anything, since without one runRow returns at once.
void MainJsMediaCommands::install(MainJsInterface& native) {
    native.setCommandHandler(1, openFiles);
    native.setCommandHandler(68, choosePlayer);
    native.setCommandHandler(69, checkPlayer);
    native.setCommandHandler(70, playMovieWall);
    native.setCommandHandler(76, openCamera);
    native.setCommandHandler(77, cameraDeleted);
}
