/*
 * Serves the commands of the photo page, using the window host for the file list and window
 * control and the shared tools for downloading and opening files. A request is parsed and logged
 * by the base class, then sent by number, and for command 1 also by web type, to a handler here or
 * in the base. Replies use different shapes from one command to the next, so a handler's shape is
 * part of what the page relies on. Work that finishes later holds this object by shared pointer
 * and still answers through the base class, which drops the reply if the host has gone.
 */
#include "web_desktop/PhotoJsInterface.h"

#include "platform/PathComponent.h"
#include "services/ZMFileInfo.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

namespace {

using json = nlohmann::ordered_json;

// The last component of a device path ("" for "/" or "").
json fileListOf(const PageCommandRequest& request) {
    // A missing or non-array list becomes an empty array, so both callers can walk it without a
    // check.
    const json* list = request.member("file_list");
    return list && list->is_array() ? *list : json::array();
}

}  // namespace

PageInterfaceTraits PhotoJsInterface::photoTraits() {
    PageInterfaceTraits traits;
    traits.name = "PhotoJsInterface";
    // Preferences answer in shape D while the fallback uses A, so the two must be set separately.
    traits.preferenceShape = PageReplyShape::D;
    traits.fallbackShape = PageReplyShape::A;
    traits.relayShape = PageReplyShape::B;
    traits.relayPassesText = true;
    traits.servesDevicePort = true;
    traits.servesLanguage = true;
    traits.logsEvaluations = true;
    return traits;
}

PhotoJsInterface::PhotoJsInterface() : PageInterfaceObject(photoTraits()) {}

void PhotoJsInterface::setPhotoVC(const std::shared_ptr<PhotoBrowserHost>& host) {
    photoVC_ = host;
    // The base class needs the host too: it uses it to decide whether a reply still has a page to
    // go to. Setting only one of the two would let them disagree.
    setPageHost(host);
}

void PhotoJsInterface::sendRequest(const std::optional<std::string>& requestText,
                                   CallBack callBack) {
    // Capturing the callback by reference works because receiveRequest runs the lambda before it
    // returns.
    receiveRequest(requestText, "sendRequest:", [&](const PageCommandRequest& request) {
        // Logs the text as received, then goes on: 3000 has no case in runCommand, so the page
        // also gets the plain success of the fallback.
        if (request.cmd == 3000) ZMSDKTools::writeHttpResponseToDownloadDir(request.rawText);
        runCommand(request, callBack);
    });
}

void PhotoJsInterface::runCommand(const PageCommandRequest& request, const CallBack& callBack) {
    const int64_t cmd = request.cmd;
    // A text that does not parse also has command 0, so it is answered with the file list as well.
    if (cmd == 0) return answerFileList(request, callBack);
    // Command 1 means two things, told apart by "webType": 3 downloads the listed files and 1
    // opens them. These tests must come before the switch, which has no case for 1.
    if (cmd == 1 && request.webType == 3) return downloadFiles(request, callBack);
    if (cmd == 1 && request.webType == 1) return openFiles(request, callBack);
    switch (cmd) {
        case 4:
            storePreference(request, callBack);
            return;
        case 5:
            readPreference(request, callBack);
            return;
        case 6:
            openDeviceFolder(request, callBack);
            return;
        case 52:
            relayRequest(request, callBack);
            return;
        case 53:
            resolveDevicePort(request, callBack);
            return;
        case 54: {
            const json* type = request.member("controlType");
            // The local pointer keeps the host alive while the window is changed. Without a host
            // nothing is changed, but the page still gets a success.
            if (auto host = photoVC()) {
                controlWindow(*host, type ? PageCommandRequest::integerValue(*type) : 0);
            }
            responseRequestWithCmd(cmd, PageReply::plainSuccess(PageReplyShape::B), callBack);
            return;
        }
        case 1000:
            answerLanguage(request, callBack);
            return;
        case 4000:
            responseRequestWithCmd(
                cmd, PageReply::responseInfo(PageReplyShape::B, 0, "", {{"supportTransform", 1}}),
                callBack);
            return;
        default:
            // 3000 (already in the HTTP log), 1 with another "webType", and every number the page
            // has no use for.
            answerFallback(request, callBack);
            return;
    }
}

void PhotoJsInterface::controlWindow(PhotoBrowserHost& host, int64_t controlType) {
    switch (controlType) {
        case static_cast<int64_t>(WindowControl::EnterFullScreen):
            // The host offers only a toggle, so the state is checked first; entering full screen
            // twice would otherwise leave it again.
            if (!host.isFullScreen()) host.toggleFullScreen();
            return;
        case static_cast<int64_t>(WindowControl::LeaveFullScreen):
            if (host.isFullScreen()) host.toggleFullScreen();
            return;
        case static_cast<int64_t>(WindowControl::Close):
            host.closeWindow();
            return;
        case static_cast<int64_t>(WindowControl::Miniaturize):
            if (!host.isMiniaturized()) host.miniaturize();
            return;
        // An unknown control type is ignored, and the caller still reports success.
        default:
            return;
    }
}

void PhotoJsInterface::answerFileList(const PageCommandRequest& request, const CallBack& callBack) {
    auto host = photoVC();
    std::optional<json> list = host ? host->readFileList() : std::nullopt;
    // No host and a failed read are treated alike: the page gets the unknown-error code with a
    // localized text, not an empty list.
    if (!list) {
        const std::string text =
            ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("unknow_error");
        responseRequestWithCmd(
            request.cmd, PageReply::responseInfo(PageReplyShape::D, result_code::kUnknown, text),
            callBack);
        return;
    }
    // A result that was read but is not an array counts as an empty list, with code 0.
    const json files = list->is_array() ? *list : json::array();
    responseRequestWithCmd(
        request.cmd, PageReply::responseInfo(PageReplyShape::D, 0, "", {{"file_list", files}}),
        callBack);
}

void PhotoJsInterface::downloadFiles(const PageCommandRequest& request, const CallBack& callBack) {
    std::vector<ZMFileInfo> files;
    for (const json& entry : fileListOf(request)) {
        // Entries that are not objects are skipped. An object without a text "path" stays in the
        // list with an empty path.
        if (!entry.is_object()) continue;
        auto path = entry.find("path");
        ZMFileInfo file;
        file.path = path != entry.end() && path->is_string() ? path->get<std::string>() : "";
        // The download queue makes the name one safe path component before it names a file.
        file.name = path_component::last(file.path);
        auto isDir = entry.find("is_dir");
        // The folder flag wins over the name. For "/a/b.jpg" with "is_dir" 0 the type comes from
        // "b.jpg"; with "is_dir" 1 it is a folder despite the extension.
        file.fileType = isDir != entry.end() && PageCommandRequest::boolValue(&*isDir)
                            ? ZMFileInfo::Folder
                            : file.acquireFileTypeWithName(file.name);
        files.push_back(std::move(file));
    }
    const int64_t cmd = request.cmd;
    // Keeps this object alive until the download reports back, which may be after the request has
    // ended.
    auto self = shared_from_this();
    // The folder sheet, when one is needed, is attached to the photo window.
    ZMFunctionTools::shareFunctionTools().downloadSelectedFiles(
        files, false,
        [self, cmd, callBack](int64_t code, const json& data, const std::string& message) {
            self->responseRequestWithCmd(
                cmd, PageReply::responseInfo(PageReplyShape::D, code, message, data), callBack);
        });
}

void PhotoJsInterface::openFiles(const PageCommandRequest& request, const CallBack& callBack) {
    const json list = fileListOf(request);
    bool album = false;
    // The album flag is taken from the first entry alone and applies to the whole list. An empty
    // list, or a first entry that is not an object, means no album.
    if (!list.empty() && list.front().is_object()) {
        auto flag = list.front().find("albumFiles");
        album = flag != list.front().end() && PageCommandRequest::boolValue(&*flag);
    }
    const int64_t cmd = request.cmd;
    auto self = shared_from_this();
    ZMFunctionTools::shareFunctionTools().browseFileWithFilePaths(
        list, album, false, "", [self, cmd, callBack](int64_t code, const std::string& message) {
            // A message that comes with code 0 is not passed on, so the page sees text only for
            // failures.
            self->responseRequestWithCmd(
                cmd, PageReply::responseInfo(PageReplyShape::A, code, code == 0 ? "" : message),
                callBack);
        });
}

void PhotoJsInterface::openDeviceFolder(const PageCommandRequest& request,
                                        const CallBack& callBack) {
    const std::string folder = request.textOrNumberMember("folderPath").value_or("");
    std::string isSecret;
    if (const json* secret = request.member("isSecret")) {
        // Booleans are handled first because textOrNumberMember returns nothing for them. So true
        // gives "1", the number 1 also gives "1", and an absent member leaves the text empty.
        if (secret->is_boolean()) {
            isSecret = secret->get<bool>() ? "1" : "0";
        } else {
            isSecret = request.textOrNumberMember("isSecret").value_or("");
        }
    }
    // The reply below does not depend on this call: the page gets a success even when there is no
    // shell service to open the folder.
    if (auto shell = ZMFunctionTools::shellServices()) {
        shell->openDeviceFolderWithPath(folder, isSecret);
    }
    responseRequestWithCmd(request.cmd, PageReply::plainSuccess(PageReplyShape::A), callBack);
}
