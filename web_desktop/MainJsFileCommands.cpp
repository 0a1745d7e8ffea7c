/*
 * Carries out the page's file commands: each handler reads its request, hands the work to the
 * shared tools, the shell or the file system, and sends the outcome back through the request's
 * callback. install gives the handlers to MainJsInterface, which calls them by number. Work that
 * may end later replies through a function from responderFor, which drops the reply once the
 * interface object is gone. The download path and the QR-code copy are handled in the background
 * and answered on the main thread. The public helpers settle the names and the bookmark that the
 * folder and picture commands rely on.
 */
#include "web_desktop/MainJsFileCommands.h"

#include "platform/Dispatch.h"
#include "platform/FileManagerReveal.h"
#include "platform/Folders.h"
#include "platform/JsonFields.h"
#include "platform/PathComponent.h"
#include "platform/Resources.h"
#include "platform/SecurityScopedBookmark.h"
#include "services/ZMFileInfo.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "web_desktop/MainJsCommandSupport.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageReplyShape.h"

#include <glib.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <system_error>

namespace {

using namespace main_js;

// Null or anything but an array gives an empty list, and entries that are not text are left out:
// ["a", 3, "b"] becomes "a", "b". Callers therefore cannot tell a missing list from an empty one.
std::vector<std::string> textList(const json* value) {
    std::vector<std::string> list;
    if (!value || !value->is_array()) return list;
    for (const json& item : *value) {
        if (item.is_string()) list.push_back(item.get<std::string>());
    }
    return list;
}

// 0.
void download(MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    std::vector<ZMFileInfo> files;
    if (const json* list = request.member("file_list"); list && list->is_array()) {
        for (const json& entry : *list) {
            // Entries that are not objects are skipped, so a list holding nothing else ends in the
            // "nothing selected" reply below.
            if (!entry.is_object()) continue;
            ZMFileInfo file;
            file.path = json_fields::textOr(entry, "path");
            file.name = path_component::last(file.path);
            // The const operator[] of the JSON library must not be used with a key that is absent,
            // so contains comes first; a null pointer stands for a missing flag.
            const json* isDir = entry.contains("is_dir") ? &entry["is_dir"] : nullptr;
            // The flag wins over the name: an entry "a.zip" with "is_dir" true is a Folder, and
            // the name decides the type only when the flag is not true.
            file.fileType = PageCommandRequest::boolValue(isDir)
                                ? ZMFileInfo::Folder
                                : file.acquireFileTypeWithName(file.name);
            files.push_back(std::move(file));
        }
    }
    // A missing "file_list", one that is not an array and an empty one all arrive here, and the
    // tools are not called for them.
    if (files.empty()) {
        reply(PageReply::responseInfo(Shape::C, result_code::kNothingSelected,
                                      localized("file_selected_cannot_empty")));
        return;
    }
    tools().downloadSelectedFiles(files, true, answerIn(Shape::A, reply));
}

// 2.
void upload(MainJsInterface& self, const PageCommandRequest& request, const CallBack& callBack) {
    tools().uploadFileToDesPath(request.textMember("des_path"), request.boolMember("is_dir"),
                                answerIn(Shape::A, self.responderFor(request, callBack)));
}

// 7.
void openLocalFile(MainJsInterface& self, const PageCommandRequest& request,
                   const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    const std::string path = request.textMember("file_local_path").value_or("");
    // The block owns copies of the path and the responder, because the request is only a reference
    // and may be gone when the main thread runs it.
    dispatch::main([reply, path] {
        // Only what the user chose or what the program downloaded is opened.
        if (!path.empty() && !ZMFunctionTools::mayChangeLocalPath(path)) {
            reply(PageReply::responseInfo(Shape::A, result_code::kPathNotAllowed,
                                          localized("file_path_not_allowed")));
            return;
        }
        struct stat st {};
        const std::string uri = file_manager::fileUri(path);
        // One reply covers three failures, tested in this order: no URI, no such file, no
        // application that opens it. An empty path skips the permission test above but still ends
        // here, since stat fails on "". Only the result of stat counts; the data it fills in is
        // not read.
        if (uri.empty() || ::stat(path.c_str(), &st) != 0 ||
            !ZMFunctionTools::openURLWithDefaultApplication(uri)) {
            reply(PageReply::responseInfo(Shape::A, result_code::kFileMissing,
                                          localized("file_not_exist")));
            return;
        }
        reply(json{{"error_code", 0}});
    });
}

// 14.
void deleteLocalFiles(MainJsInterface& self, const PageCommandRequest& request,
                      const CallBack& callBack) {
    // Here "file_list" holds plain path texts, unlike the objects of command 0. An empty list is
    // passed on as it is, so the tools decide what to answer.
    tools().deleteLocalFiles(textList(request.member("file_list")),
                             answerIn(Shape::A, self.responderFor(request, callBack)));
}

// 16.
void localFileExists(MainJsInterface& self, const PageCommandRequest& request,
                     const CallBack& callBack) {
    tools().localFileIsExistWithPath(request.textMember("path"),
                                     answerIn(Shape::A, self.responderFor(request, callBack)));
}

// 24.
void readDownloadFolder(MainJsInterface& self, const PageCommandRequest& request,
                        const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    // The path is looked up away from the main thread, so the page's thread does not wait for it;
    // the second hop brings the reply back.
    dispatch::background([reply] {
        std::string path = ZMFunctionTools::downloadPath();
        dispatch::main([reply, path] {
            reply(PageReply::responseInfo(Shape::A, 0, "", {{"downloadPath", path}}));
        });
    });
}

// 25.
void chooseDownloadFolder(MainJsInterface& self, const PageCommandRequest& request,
                          const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    auto shell = ZMFunctionTools::shellServices();
    // Without shell services no panel can be shown, and the page gets the same reply as when the
    // user cancels.
    if (!shell) {
        reply(PageReply::responseInfo(Shape::A, result_code::kCancelled,
                                      localized("file_operate_cancel")));
        return;
    }
    ShellServices::OpenPanelOptions options = ZMFunctionTools::downloadFolderPanelOptions();
    options.title = localized("chooser_download_folder_title");
    options.prompt = localized("chooser_use_this_folder");
    shell->runOpenPanel(
        shell->mainWindow(), options,
        [reply](const std::optional<std::vector<std::string>>& chosen) {
            // The panel's result has two empty forms: no value means the user cancelled, while an
            // empty list or an empty first path means nothing was selected. Each has its own code.
            if (!chosen) {
                reply(PageReply::responseInfo(Shape::A, result_code::kCancelled,
                                              localized("file_operate_cancel")));
                return;
            }
            const std::string folder = chosen->empty() ? std::string() : chosen->front();
            if (folder.empty()) {
                reply(PageReply::responseInfo(Shape::A, result_code::kNothingSelected,
                                              localized("file_selected_cannot_empty")));
                return;
            }
            const std::string moved = MainJsFileCommands::movedDownloadFolder(folder);
            // A folder that cannot hold the downloads is refused, and the current one stays.
            if (!folders::canSaveFilesIn(moved)) {
                reply(PageReply::responseInfo(
                    Shape::A, result_code::kDownloadFolderUnwritable,
                    ZMFunctionTools::formatWithObjects(localized("download_folder_not_writable"),
                                                       {moved})));
                return;
            }
            // This comes after the write test, so a refused folder gets no bookmark and the stored
            // path is not touched. The bookmark is for the folder the user picked, not for the
            // subfolder derived from it, while the stored path and the reply carry the derived
            // one.
            MainJsFileCommands::rememberChosenFolder(folder);
            ZMFunctionTools::setDownloadPath(moved);
            reply(PageReply::responseInfo(Shape::A, 0, "", {{"downloadPath", moved}}));
        });
}

// 51.
void saveQRCode(MainJsInterface& self, const PageCommandRequest& request,
                const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    const std::string folder = folders::userDownloads();
    // The name is taken from the clock before the background work starts, so the copy, the log
    // line, the file manager and the reply's block all use the same target.
    const std::string target =
        folder + "/" + MainJsFileCommands::qrCodeFileName(dispatch::clock().wallTime());
    const std::string source = resources::pathFor(MainJsFileCommands::kQRCodeResource);
    dispatch::background([reply, folder, source, target] {
        std::error_code error;
        // The copy is tried only once the folder is there. Without copy options copy_file fails if
        // the target exists, so an earlier picture is not overwritten, and the error_code form
        // reports that failure instead of throwing on this background thread.
        const bool copied = folders::ensureFolder(folder) &&
                            std::filesystem::copy_file(source, target, error) && !error;
        if (!copied) {
            ZMSDKTools::writeTransmitFileToDownloadDir("QR code copy failed: " + target + " " +
                                                       error.message());
        }
        // The file manager is called on the main thread, and only for a finished copy; the result
        // travels in the captured flag.
        dispatch::main([reply, target, copied] {
            if (!copied) {
                reply(PageReply::responseInfo(Shape::B, result_code::kSaveFailed,
                                              localized("file_save_failed")));
                return;
            }
            file_manager::showItem(target);
            reply(PageReply::plainSuccess(Shape::B));
        });
    });
}

// 63.
void uploadWallpaper(MainJsInterface& self, const PageCommandRequest& request,
                     const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    tools().uploadDeskBackgroudImageFromComputerWithResponseBlock(
        [reply](int64_t code, const json& data, const std::string& message) {
            // The tools' "wallpaper_path" reaches the page as "path". The field is sent whatever
            // the code is, so the page has to look at the code first.
            reply(PageReply::responseInfo(Shape::B, code, message,
                                          {{"path", json_fields::textOr(data, "wallpaper_path")}}));
        });
}

// 67.
void uploadToAlbum(MainJsInterface& self, const PageCommandRequest& request,
                   const CallBack& callBack) {
    const json* pictures = request.member("picExtensions");
    const json* movies = request.member("movieExtensions");
    // The default extensions apply only when the page sends no list. A list that is present but
    // empty, or not an array, stays empty and is not replaced by the defaults.
    tools().uploadFileToPhotoAlbumWithDesPath(
        request.textMember("desPath"), pictures ? textList(pictures) : ZMSDKTools::picExtensions(),
        movies ? textList(movies) : ZMSDKTools::movieExtensions(),
        answerIn(Shape::C, self.responderFor(request, callBack)));
}

// 71.
void uploadDroppedFiles(MainJsInterface& self, const PageCommandRequest& request,
                        const CallBack& callBack) {
    auto reply = self.responderFor(request, callBack);
    // Each drop is uploaded at most once.
    const std::optional<json> drop = tools().takeDragResourceInfo();
    // No waiting drop, or one that is not an object, has no code or message of its own to pass on,
    // so the general error is sent.
    if (!drop || !drop->is_object()) {
        reply(PageReply::responseInfo(Shape::C, result_code::kUnknown, localized("unknow_error")));
        return;
    }
    const int64_t code = json_fields::integer(*drop, "code");
    // A drop can carry its own failure; that code and message go to the page unchanged and no
    // upload starts.
    if (code != 0) {
        reply(PageReply::responseInfo(Shape::C, code, json_fields::textOr(*drop, "message")));
        return;
    }
    // A drop without "data" gives a null pointer, which textList turns into an empty list for the
    // upload call.
    const json* paths = drop->contains("data") ? &(*drop)["data"] : nullptr;
    tools().dragUploadFiles(textList(paths), request.textMember("desPath").value_or(""),
                            [reply](int64_t code, const std::string& message) {
                                reply(PageReply::responseInfo(Shape::C, code, message));
                            });
}

// 72, 73.
void readUseDefaultFolder(MainJsInterface& self, const PageCommandRequest& request,
                          const CallBack& callBack) {
    // The value is at hand, so the reply goes out at once through the request's callback and no
    // responder is needed.
    self.responseRequestWithCmd(
        request.cmd,
        PageReply::responseInfo(Shape::A, 0, "",
                                {{"use", ZMFunctionTools::useDefaultDownloadPath()}}),
        callBack);
}

void setUseDefaultFolder(MainJsInterface& self, const PageCommandRequest& request,
                         const CallBack& callBack) {
    // A request without "use" leaves the setting as it was and is still answered with success.
    if (const json* use = request.member("use")) {
        ZMFunctionTools::updateUseDefaultDownloadPath(PageCommandRequest::boolValue(use));
    }
    self.responseRequestWithCmd(request.cmd, PageReply::plainSuccess(Shape::A), callBack);
}

// 74.
void exportContainerLog(MainJsInterface& self, const PageCommandRequest& request,
                        const CallBack& callBack) {
    // The id may come as text or as a number; when it is neither, the tools get an empty id.
    tools().exportDockerContainerLogWithContainerId(
        request.textOrNumberMember("containerId").value_or(""),
        answerIn(Shape::C, self.responderFor(request, callBack)));
}

}  // namespace

// The result is the picked folder plus the last part of the current download path. With the
// current path "/home/u/Files" and the choice "/mnt/a//", both slashes are dropped and the result
// is "/mnt/a/Files".
std::string MainJsFileCommands::movedDownloadFolder(const std::string& chosen) {
    std::string folder = chosen;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string name = path_component::last(ZMFunctionTools::downloadPath());
    // The loop above leaves a lone "/" in place. It is turned into "" here, so choosing the root
    // gives "/Files" and not "//Files".
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

// Both paths are normalised before they are compared, so two spellings of one folder are judged
// alike.
bool MainJsFileCommands::rememberChosenFolder(const std::string& chosen) {
    // The Downloads folder stays reachable anyway; a folder elsewhere needs its bookmark.
    if (bookmarks::isSameOrBelow(bookmarks::normalisedPath(chosen),
                                 bookmarks::normalisedPath(folders::userDownloads()))) {
        return false;
    }
    // Access is started only when the bookmark was written. The result stays true either way: it
    // tells that the folder lies outside Downloads, not that the bookmark exists.
    if (ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(chosen, true)) {
        ZMFunctionTools::accessFileWithFilePaths({chosen}, true);
    }
    return true;
}

// For 12.5 the text is "12.5", and without its point the name is "125.jpg". The fixed format keeps
// an exponent out of the name.
std::string MainJsFileCommands::qrCodeFileName(double unixSeconds) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, unixSeconds, std::chars_format::fixed);
    // A value too long for the buffer makes to_chars fail; the text is then taken as empty and the
    // name becomes "0.jpg".
    std::string digits(text, result.ec == std::errc() ? result.ptr : text);
    std::erase(digits, '.');
    if (digits.empty()) digits = "0";
    return digits + ".jpg";
}

// Each number must be a Handler row of the command table, because setCommandHandler drops others
// without a sign. Installing a number again replaces its handler.
void MainJsFileCommands::install(MainJsInterface& native) {
    native.setCommandHandler(0, download);
    native.setCommandHandler(2, upload);
    native.setCommandHandler(7, openLocalFile);
    native.setCommandHandler(14, deleteLocalFiles);
    native.setCommandHandler(16, localFileExists);
    native.setCommandHandler(24, readDownloadFolder);
    native.setCommandHandler(25, chooseDownloadFolder);
    native.setCommandHandler(51, saveQRCode);
    native.setCommandHandler(63, uploadWallpaper);
    native.setCommandHandler(67, uploadToAlbum);
    native.setCommandHandler(71, uploadDroppedFiles);
    native.setCommandHandler(72, readUseDefaultFolder);
    native.setCommandHandler(73, setUseDefaultFolder);
    native.setCommandHandler(74, exportContainerLog);
}
