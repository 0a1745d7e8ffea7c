// The open panels that turn a page's request into queued transfers: downloads into a local
// folder, uploads of picked files or folders, uploads of pictures and videos into a device folder
// or the device's photo album, and uploads of dropped paths. What the user picked is granted
// through the bookmark store before it is queued, so the transfer engine may open it later.
#include "services/ZMFunctionTools.h"

#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/GObjectRef.h"
#include "platform/JsonFields.h"
#include "platform/PathComponent.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFileInfo.h"
#include "services/ZMResponseInfo.h"
#include "services/ZMResultCodes.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

using json = nlohmann::ordered_json;
using TripleResponseBlock = ZMFunctionTools::TripleResponseBlock;
using PanelAnswer = std::optional<std::vector<std::string>>;

// Fetches the message through the shared instance, so the free functions here can use it outside a
// method.
std::string text(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Reports a failure with {} as data. It does not stop the caller, so each use is followed by a
// return or is the last step. A null block is skipped.
void fail(const TripleResponseBlock& block, int64_t code, const char* key) {
    if (block) block(code, json::object(), text(key));
}

// The local text of a program-made code, else what the device said.
std::string failureText(const ZMResponseInfo& info) {
    // The program's own wording wins. When the code has no local text, the device's message is
    // used, or "" if it sent none.
    if (auto local = ZMFunctionTools::errMsgFromMyRequestErrorCode(info.responseCode)) {
        return *local;
    }
    return info.responseMessage.value_or("");
}

// Hands the items to the transfer manager and passes its answer on ({} for absent data). With
// no transfer manager installed the module has not started.
void queue(std::vector<TransferLinkServices::TaskItem> items, uint64_t taskType,
           const std::string& desPath, TripleResponseBlock done) {
    // Looked up on each call, so the manager is the one installed when the items are queued, which
    // may be long after the panel was opened.
    auto link = ZMFunctionTools::transferLinkServices();
    if (!link) {
        fail(done, result_code::kLocalServerOpening, "local_server_http_opening");
        return;
    }
    // taskType is 0 when called for downloads and 1 for uploads. desPath is then a local folder or
    // a device folder respectively.
    link->insertTaskWithDiskFileModel(
        std::move(items), taskType, desPath, 0,
        [done = std::move(done)](int64_t code, const json& data, const std::string& message) {
            if (done) done(code, data.is_null() ? json::object() : data, message);
        });
}

// Builds each item from a bare path string, while downloads build theirs from a ZMFileInfo. The
// queue takes both through the same item type.
std::vector<TransferLinkServices::TaskItem> uploadItems(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

// A device file as the download queue gets it: its name (from the page or the device) becomes
// one safe path component, because the transfer engine names the local file after it.
ZMFileInfo downloadItem(ZMFileInfo file) {
    std::string name = file.name;
    if (name.empty()) {
        // Without a name the last part of the path serves: "/a/b.txt" has its last slash at 2, so
        // substr(3) gives "b.txt". A path without a slash is taken whole, and one ending in a
        // slash gives "".
        const size_t slash = file.path.find_last_of('/');
        name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    }
    // Changes the name in this copy alone. The path stays as it came, since it says which device
    // file is meant.
    file.name = path_component::safe(name);
    return file;
}

// The checks every upload panel's answer passes, in order: cancelled, too many, nothing usable.
// The usable paths, or nothing after completing with the failure.
std::optional<std::vector<std::string>> checkUploadChoice(const PanelAnswer& answer,
                                                          const TripleResponseBlock& done) {
    // No value means the user cancelled; an empty list is a different case and ends as "nothing
    // chosen" further down. Callers must stop on nullopt, because `done` has already been called
    // by then.
    if (!answer) {
        fail(done, result_code::kCancelled, "file_operate_cancel");
        return std::nullopt;
    }
    // Counts the raw answer, before empty entries are dropped. A list one over the limit is
    // refused even if one of its entries is empty; exactly the limit passes.
    if (answer->size() > ZMFunctionTools::kMaxTransferItems) {
        fail(done, result_code::kUploadTooMany, "file_upload_oversteps_max_value");
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const std::string& path : *answer) {
        // {"", "/a"} goes on as {"/a"}, while {""} leaves nothing and is reported as nothing
        // chosen.
        if (!path.empty()) paths.push_back(path);
    }
    if (paths.empty()) {
        fail(done, result_code::kUploadNothingChosen, "file_upload_selected_file_cannot_empty");
        return std::nullopt;
    }
    return paths;
}

// Grants the picked paths, then queues them as uploads into `desPath`.
void grantAndQueueUploads(std::vector<std::string> paths, std::string desPath,
                          TripleResponseBlock done) {
    // The list is needed twice, once for granting and once in the callback that queues it. Moving
    // `paths` into both would leave one of them empty, hence the copy.
    std::vector<std::string> granted = paths;
    ZMFunctionTools::grantChosenPaths(
        std::move(granted),
        [paths = std::move(paths), desPath = std::move(desPath), done = std::move(done)] {
            // Runs on the main thread once a grant has been attempted for each path, so the engine
            // does not get the items before their bookmarks were tried.
            queue(uploadItems(paths), 1, desPath, done);
        });
}

// Without a shell, `then` runs inside this very call. Callers therefore move what the answer needs
// into `then` and do not touch it afterwards.
void runPanel(ShellServices::WindowHandle parent, const ShellServices::OpenPanelOptions& options,
              ShellServices::OpenPanelCompletion then) {
    auto shell = ZMFunctionTools::shellServices();
    if (!shell) {
        // No shell, no window to pick on: as if the user cancelled.
        then(std::nullopt);
        return;
    }
    shell->runOpenPanel(parent, options, std::move(then));
}

// Null without a shell. That needs no check by the callers, because runPanel then answers as
// cancelled and does not use the parent.
ShellServices::WindowHandle mainWindow() {
    auto shell = ZMFunctionTools::shellServices();
    return shell ? shell->mainWindow() : nullptr;
}

// The MIME type the desktop's type database gives a file-name extension, or none when it does
// not know the extension.
std::optional<std::string> mimeTypeOfExtension(const std::string& extension) {
    if (extension.empty()) return std::nullopt;
    gboolean uncertain = FALSE;
    // The guess needs a file name, not a bare extension, so "png" is asked as "file.png". No
    // content is passed, so the name alone decides.
    const std::string name = "file." + extension;
    GCharPtr type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
    // An uncertain guess counts as unknown, so that a doubtful type does not widen the panel's
    // filter.
    if (!type || uncertain || g_content_type_is_unknown(type.get())) return std::nullopt;
    GCharPtr mime(g_content_type_get_mime_type(type.get()));
    if (!mime) return std::nullopt;
    return std::string(mime.get());
}

// stat follows symbolic links: a link to a file or folder passes, a dangling one does not.
// Sockets, pipes and device nodes are turned away.
bool existsAsFileOrFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 &&
           (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

}  // namespace

// ---------------------------------------------------------------------------
// Panels

ShellServices::OpenPanelOptions ZMFunctionTools::downloadFolderPanelOptions() {
    ShellServices::OpenPanelOptions options;
    options.directory = folders::home();
    // One folder at most, which matches downloadSelectedFiles: it takes an answer of exactly one
    // path.
    options.allowsMultipleSelection = false;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.canCreateDirectories = true;
    options.title =
        shareFunctionTools().localizedStringFromKeyString("chooser_save_download_title");
    options.prompt = shareFunctionTools().localizedStringFromKeyString("chooser_save_here");
    options.offersSelectAll = false;
    return options;
}

ShellServices::OpenPanelOptions ZMFunctionTools::uploadPanelOptions(bool isSelecteFolder) {
    ShellServices::OpenPanelOptions options;
    options.directory = folders::home();
    options.allowsMultipleSelection = true;
    // The flag picks files or folders, not a mix; the panel offers one kind and the title follows
    // it.
    options.canChooseFiles = !isSelecteFolder;
    options.canChooseDirectories = isSelecteFolder;
    options.canCreateDirectories = false;
    options.title = shareFunctionTools().localizedStringFromKeyString(
        isSelecteFolder ? "chooser_upload_folders_title" : "chooser_upload_files_title");
    options.prompt = shareFunctionTools().localizedStringFromKeyString("task_upload");
    options.offersSelectAll = true;
    return options;
}

ShellServices::OpenPanelOptions ZMFunctionTools::albumPanelOptions(
    const std::vector<std::string>& picEtns, const std::vector<std::string>& movieEtns) {
    // Starts from the options for picking files and then changes the title and the accepted types,
    // so a change in uploadPanelOptions reaches this panel too.
    ShellServices::OpenPanelOptions options = uploadPanelOptions(false);
    options.title = shareFunctionTools().localizedStringFromKeyString("chooser_upload_album_title");
    // Video types come first in the list, then pictures, each in the order the page gave.
    for (const auto* list : {&movieEtns, &picEtns}) {
        for (const std::string& extension : *list) {
            auto mime = mimeTypeOfExtension(extension);
            if (!mime) continue;
            auto& types = options.allowedContentTypes;
            // Several extensions can share one type: "jpg" and "jpeg" both give image/jpeg, which
            // is listed once. Extensions without a known type were skipped above.
            if (std::find(types.begin(), types.end(), *mime) == types.end()) types.push_back(*mime);
        }
    }
    return options;
}

ShellServices::OpenPanelOptions ZMFunctionTools::deviceAlbumPanelOptions() {
    ShellServices::OpenPanelOptions options = uploadPanelOptions(false);
    options.title = shareFunctionTools().localizedStringFromKeyString("chooser_upload_album_title");
    // The picture kinds the device's album takes, and every video.
    options.allowedContentTypes = accountHeaderContentTypes();
    // Must follow the assignment above, which replaces the whole list and would drop this entry.
    options.allowedContentTypes.push_back("video/*");
    return options;
}

// ---------------------------------------------------------------------------
// Download

void ZMFunctionTools::downloadSelectedFiles(const std::vector<ZMFileInfo>& files,
                                            bool forMainWindow, TripleResponseBlock complateBlock) {
    // Checked before any item is built, so an oversized request costs no copying. The refusal
    // itself is sent from the main-thread task below, like the other outcomes.
    const bool tooMany = files.size() > kMaxTransferItems;
    std::vector<TransferLinkServices::TaskItem> items;
    if (!tooMany) {
        for (const ZMFileInfo& file : files) items.emplace_back(downloadItem(file));
    }
    // The last step shared by the default folder and the panel. It captures nothing, so it can be
    // copied into both callbacks.
    auto queueInto = [](std::vector<TransferLinkServices::TaskItem> items, std::string folder,
                        TripleResponseBlock done) {
        queue(std::move(items), 0, folder,
              [folder, done](int64_t code, const json& data, const std::string& message) {
                  // The folder is remembered once the manager answered 0, so a failed request
                  // leaves the remembered destination as it was.
                  if (code == 0) rememberTaskDestination(folder);
                  if (done) done(code, data, message);
              });
    };
    dispatch::main(liveness_.guard([tooMany, forMainWindow, items = std::move(items), queueInto,
                                    done = std::move(complateBlock)]() mutable {
        if (tooMany) {
            fail(done, result_code::kDownloadTooMany, "file_download_oversteps_max_value");
            return;
        }
        // With a default folder set no panel opens. An empty default path is reported as a folder
        // that cannot be written, before anything is queued.
        if (useDefaultDownloadPath()) {
            const std::string folder = downloadPath();
            if (folder.empty()) {
                fail(done, result_code::kDownloadFolderUnwritable,
                     "file_download_computer_disk_cannot_write");
                return;
            }
            queueInto(std::move(items), folder, std::move(done));
            return;
        }
        auto shell = shellServices();
        ShellServices::WindowHandle parent = nullptr;
        // The panel belongs to the window the request came from: the main window or the photo
        // browser. Without a shell the parent stays null and runPanel answers as cancelled.
        if (shell) parent = forMainWindow ? shell->mainWindow() : shell->photoBrowserWindow();
        runPanel(parent, downloadFolderPanelOptions(),
                 [items = std::move(items), queueInto,
                  done = std::move(done)](const PanelAnswer& answer) mutable {
                     if (!answer) {
                         fail(done, result_code::kCancelled, "file_operate_cancel");
                         return;
                     }
                     // An answer of no path or of several becomes "" and is refused below together
                     // with an empty path. ["/home/u/d"] gives "/home/u/d".
                     const std::string folder = answer->size() == 1 ? answer->front() : "";
                     if (folder.empty()) {
                         fail(done, result_code::kNothingSelected, "file_selected_cannot_empty");
                         return;
                     }
                     queueInto(std::move(items), folder, std::move(done));
                 });
    }));
}

// ---------------------------------------------------------------------------
// Uploads

void ZMFunctionTools::uploadFileToDesPath(const std::optional<std::string>& desPath,
                                          bool isSelecteFolder, TripleResponseBlock complateBlock) {
    // Refuses an absent destination before a panel opens, so the user does not pick files in vain.
    if (!desPath) {
        fail(complateBlock, result_code::kUploadNoDestination, "file_upload_despath_not_exist");
        return;
    }
    // The panel is opened from the main thread. From there the answer runs through
    // checkUploadChoice, then the grants, then the queue, and `done` gets the outcome of whichever
    // step ends the chain.
    dispatch::main(liveness_.guard([isSelecteFolder, desPath = *desPath,
                                    done = std::move(complateBlock)]() mutable {
        runPanel(mainWindow(), uploadPanelOptions(isSelecteFolder),
                 [desPath = std::move(desPath),
                  done = std::move(done)](const PanelAnswer& answer) mutable {
                     auto paths = checkUploadChoice(answer, done);
                     if (!paths) return;
                     grantAndQueueUploads(std::move(*paths), std::move(desPath), std::move(done));
                 });
    }));
}

// Works in two ways. With a destination, the panel opens at once and the picks go there. Without
// one, four steps follow each other: ask the device for its album settings, let the user pick,
// have the device create the album folder, then grant and queue. A failure at any step calls the
// block and ends the chain.
void ZMFunctionTools::uploadFileToPhotoAlbumWithDesPath(const std::optional<std::string>& desPath,
                                                        const std::vector<std::string>& picEtns,
                                                        const std::vector<std::string>& movieEtns,
                                                        TripleResponseBlock complateBlock) {
    if (desPath && !desPath->empty()) {
        runPanel(mainWindow(), albumPanelOptions(picEtns, movieEtns),
                 [desPath = *desPath, done = std::move(complateBlock)](const PanelAnswer& answer) {
                     auto paths = checkUploadChoice(answer, done);
                     if (!paths) return;
                     grantAndQueueUploads(std::move(*paths), desPath, done);
                 });
        return;
    }

    // Into the device's photo album: where it is, and that it exists, come from the device.
    auto done = std::make_shared<TripleResponseBlock>(std::move(complateBlock));
    // The block sits behind a shared pointer because several nested callbacks of this chain may
    // have to complete it, and each holds its own copy of the pointer.
    auto deviceFailed = [done](const ZMResponseInfo& info) {
        if (*done) (*done)(info.responseCode, json::object(), failureText(info));
    };
    ZMDeviceManager::shareDeviceManager().acquirePhotoAlbumSetInfoWithResponseBlock(
        liveness_.guard([done, deviceFailed](const ZMResponseInfo& settings) {
            if (settings.responseCode != 0) {
                deviceFailed(settings);
                return;
            }
            // A reply that is no JSON object is treated as {}. The lookups below then give "" and
            // 0, and 0 is refused as an unknown save type.
            const json data = settings.jsonData() && settings.jsonData()->is_object()
                                  ? *settings.jsonData()
                                  : json::object();
            runPanel(mainWindow(), deviceAlbumPanelOptions(),
                     [done, deviceFailed, data](const PanelAnswer& answer) {
                         // The user's answer is judged before the settings are, so cancelling is
                         // reported as cancelled even when the device sent an unusable save type.
                         auto paths = checkUploadChoice(answer, *done);
                         if (!paths) return;
                         const std::string defaultPath =
                             json_fields::text(data, "defaultPath").value_or("");
                         // Just an integer counts: the string "1" reads as 0 and is refused below,
                         // while the number 1 or 2 passes.
                         const auto saveType =
                             data.contains("saveType") && data["saveType"].is_number_integer()
                                 ? data["saveType"].get<int64_t>()
                                 : int64_t{0};
                         if (saveType != 1 && saveType != 2) {
                             fail(*done, result_code::kUnknown, "unknow_error");
                             return;
                         }
                         // The folder has to be there before uploads into it are queued, so
                         // queuing waits for the device to answer 0.
                         ZMDeviceManager::shareDeviceManager().createPhotoAlbumWithPaths(
                             {defaultPath},
                             [done, deviceFailed, defaultPath,
                              paths = std::move(*paths)](const ZMResponseInfo& made) {
                                 if (made.responseCode != 0) {
                                     deviceFailed(made);
                                     return;
                                 }
                                 grantAndQueueUploads(paths, defaultPath, *done);
                             });
                     });
        }));
}

// ---------------------------------------------------------------------------
// Dropped paths

void ZMFunctionTools::dragUploadFiles(const std::vector<std::string>& paths,
                                      const std::string& desPath, DragUploadCompletion complateB) {
    // Checks the count but grants nothing, so callers whose paths still need a grant must see to
    // it first, as acceptDroppedPaths does.
    if (paths.size() > kMaxTransferItems) {
        if (complateB) {
            complateB(result_code::kUploadTooMany,
                      localizedStringFromKeyString("file_upload_oversteps_max_value"));
        }
        return;
    }
    queue(uploadItems(paths), 1, desPath,
          [done = std::move(complateB)](int64_t code, const json&, const std::string& message) {
              // This completion has no data argument, so the JSON is dropped. On success the
              // message is blanked, whatever text came with it.
              if (done) done(code, code == 0 ? std::string() : message);
          });
}

// The result says whether the drop held at least one existing file or folder, not whether the
// upload was queued. Other entries are left out without failing the rest.
bool ZMFunctionTools::acceptDroppedPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        if (existsAsFileOrFolder(path)) kept.push_back(path);
    }
    if (kept.empty()) return false;
    // The user dropped them: grant them like picked items (more than the upload takes are
    // refused below, so nothing is granted for them).
    if (kept.size() > kMaxTransferItems) {
        dragUploadFiles(kept, ZMDeviceManager::shareDeviceManager().mySpacePath(), nullptr);
        return true;
    }
    // As in grantAndQueueUploads, one list is consumed by granting and the other is kept for the
    // upload.
    std::vector<std::string> granted = kept;
    grantChosenPaths(std::move(granted), [kept = std::move(kept)] {
        // The destination is read when the grants are done, not at the moment of the drop.
        shareFunctionTools().dragUploadFiles(
            kept, ZMDeviceManager::shareDeviceManager().mySpacePath(), nullptr);
    });
    return true;
}

// ---------------------------------------------------------------------------
// Grants

void ZMFunctionTools::grantChosenPaths(std::vector<std::string> paths, std::function<void()> then) {
    // The bookmarks are written off the main thread, so a long list does not hold up the window.
    // `then` goes back to the main thread after the last path.
    dispatch::background([paths = std::move(paths), then = std::move(then)]() mutable {
        // A path whose bookmark cannot be written is still queued: the transfer engine then
        // reports it cannot open it, and the store has logged why.
        for (const std::string& path : paths) {
            static_cast<void>(writeBookMarkToUserDocumentWithPathUrl(path, false));
        }
        dispatch::main(std::move(then));
    });
}
