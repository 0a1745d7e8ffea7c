// Wallpaper upload, container-log export and the application-update download. The two downloads
// stream into files through the service object's own download session (ZMTransfersState holds
// its table and callbacks); the application image travels over HTTPS only, is never made
// executable or run here, and is handed to the desktop's default handler.
#include "services/ZMFunctionTools.h"

#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "platform/GErrorText.h"
#include "platform/GObjectRef.h"
#include "platform/PathComponent.h"
#include "platform/ProcessEnd.h"
#include "platform/WallTime.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMHttpRequest.h"
#include "services/ZMHttpURL.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"
#include "transfers/LocalFileReader.h"
#include "transfers/PickerSheet.h"
#include "transfers/ZMTransfersState.h"

#include <gio/gio.h>
#include <glib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

using json = nlohmann::ordered_json;

// Optional replacements for opening a file and for measuring free space. The mutex guards both
// functions, since a setter may run while another thread is about to use one. An empty function
// means that the real system call is made.
struct Seams {
    std::mutex mutex;
    std::function<bool(const std::string&)> opener;
    std::function<std::optional<uint64_t>(const std::string&)> freeSpace;
};

// A function-local static is built at first use, and C++ makes that first use thread-safe, so the
// setters and the readers can come here in any order.
Seams& seams() {
    static Seams shared;
    return shared;
}

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Answers a request that goes no further. The data is an empty object rather than null and the
// message is the text for the key; an empty block is skipped, so callers need no test of their
// own.
void refuse(const ZMFunctionTools::TripleResponseBlock& block, int64_t code, const char* key) {
    if (block) block(code, json::object(), localized(key));
}

// Free bytes of the file system that holds `folder`; none when it cannot be read.
std::optional<uint64_t> freeSpaceOf(const std::string& folder) {
    // The replacement is copied under the lock and called after its release. Called inside, it
    // would deadlock if it went back to one of the setters, because std::mutex is not recursive.
    std::function<std::optional<uint64_t>(const std::string&)> source;
    {
        std::lock_guard<std::mutex> lock(seams().mutex);
        source = seams().freeSpace;
    }
    if (source) return source(folder);
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for root, and its unit is f_frsize, not f_bsize.
    // With 1,000,000 blocks of 4,096 bytes the result is 4,096,000,000. Both factors are widened
    // first, so the product is not cut to 32 bits where the fields are narrower.
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

// Hands the file to the desktop's default handler for its type, which decides what to do with
// it (and asks the user); nothing here runs it.
bool openWithDefaultHandler(const std::string& path) {
    GErrorOut error;
    // g_filename_to_uri takes only an absolute path and escapes what a URI cannot hold, so a space
    // becomes %20. On failure it returns null and the error holds the reason.
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!uri) {
        ZMSDKTools::writeTransmitFileToDownloadDir("app image: no address for the file: " +
                                                   gerrorText(error.get()));
        return false;
    }
    std::string address = uri.get();
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard<std::mutex> lock(seams().mutex);
        opener = seams().opener;
    }
    if (opener) return opener(address);
    // The error holder can serve a second time because the conversion above succeeded and left it
    // unset; GLib expects an empty error on entry. True means that a handler was launched, not
    // that it has done anything with the file yet.
    bool opened = g_app_info_launch_default_for_uri(address.c_str(), nullptr, error.out());
    if (!opened) {
        ZMSDKTools::writeTransmitFileToDownloadDir("app image could not be opened: " +
                                                   gerrorText(error.get()));
    }
    return opened;
}

}  // namespace

// Makes the state at the first call, whichever method needs it first. call_once lets concurrent
// first callers wait for a single make(), so they all get the same tables and the same session. It
// is const because read-only methods such as downloadTaskInfo() come through here too.
ZMTransfersState& ZMFunctionTools::transfersState() const {
    std::call_once(transfersStateOnce_, [this] { transfersState_ = ZMTransfersState::make(); });
    return *transfersState_;
}

// --- Wallpaper -------------------------------------------------------------------------------

void ZMFunctionTools::uploadDeskBackgroudImageFromComputerWithResponseBlock(
    TripleResponseBlock responseBlock) {
    // The steps follow one another through callbacks: the panel on the main thread, a size-limited
    // read of the chosen file, then a signed request whose reply completes the block. No closure
    // captures this; the texts come from the shared object instead.
    dispatch::main([responseBlock] {
        ShellServices::OpenPanelOptions options;
        options.allowedContentTypes = {"image/png", "image/jpeg", "image/webp"};
        options.title =
            shareFunctionTools().localizedStringFromKeyString("chooser_wallpaper_title");
        picker_sheet::chooseOne(
            picker_sheet::Parent::MainWindow, options, responseBlock,
            [responseBlock](const std::string& path) {
                local_file::readSmallFile(
                    path, ZMFunctionTools::kMaxWallpaperBytes,
                    [responseBlock, path](local_file::ReadResult result) {
                        // A failed read gets its own code and text, and nothing is sent.
                        if (result.status == local_file::ReadStatus::Unreadable) {
                            refuse(responseBlock, result_code::kFileMissing, "file_not_exist");
                            return;
                        }
                        if (result.status == local_file::ReadStatus::TooLarge) {
                            refuse(responseBlock, result_code::kFileTooLarge,
                                   "file_size_more_than_8M");
                            return;
                        }
                        // One timestamp serves both the address and the signature. Reading the
                        // clock twice could give two different seconds, and the signature would
                        // then not match its request.
                        int64_t t = wall_time::nowSeconds();
                        std::string url = ZMSDKTools::urlEncode(
                            ZMHttpURL::appDeviceRequestDomain() +
                            "/fixer/v1/tarnOS/uploadWallpaper?appId=" + ZMHttpURL::appID() +
                            "&timestamp=" + std::to_string(t));
                        json params = json::object();
                        // The bytes travel among the parameters as a binary JSON value. They are
                        // moved, so an image near the size limit is not held twice.
                        params[ZMHttpRequest::kUploadDataKey] =
                            json::binary(std::move(result.bytes));
                        params["extension"] = picker_sheet::lowerExtension(path);
                        params["params"] = {
                            {"kid", ZMDeviceManager::shareDeviceManager().deviceToken()}};
                        ZMHttpRequest::nimRequestURL(
                            url, 0, params, ZMHttpURL::signWithParams(nullptr, t), {}, std::nullopt,
                            std::nullopt, [responseBlock](const ZMResponseInfo& info) {
                                // Only a failed request is logged, and only when there is a full
                                // message to write. The block is answered in either case; a reply
                                // without data gives it a null JSON value, not an empty object.
                                if (info.responseCode != 0 && info.responseFullMsg) {
                                    ZMSDKTools::writeHttpResponseToDownloadDir(
                                        *info.responseFullMsg);
                                }
                                const json* data = info.jsonData();
                                if (responseBlock) {
                                    responseBlock(info.responseCode, data ? *data : json(),
                                                  info.responseMessage.value_or(""));
                                }
                            });
                    });
            });
    });
}

// --- Container-log export ----------------------------------------------------------------------

void ZMFunctionTools::exportDockerContainerLogWithContainerId(const std::string& containerId,
                                                              TripleResponseBlock responseBlock) {
    // Both closures use this and run later, the inner one after however long the panel stays open,
    // so each goes through the liveness guard separately.
    dispatch::main(liveness_.guard([this, containerId, responseBlock] {
        ShellServices::OpenPanelOptions options;
        // The user picks a folder here, not a file; it becomes the desPath of the download entry.
        options.canChooseFiles = false;
        options.canChooseDirectories = true;
        options.canCreateDirectories = true;
        options.title = localizedStringFromKeyString("chooser_container_log_title");
        picker_sheet::chooseOne(
            picker_sheet::Parent::MainWindow, options, responseBlock,
            liveness_.guard([this, containerId, responseBlock](const std::string& folder) {
                std::string url = ZMSDKTools::urlEncode(ZMHttpURL::appDeviceRequestDomain() +
                                                        "/olmcloud/v1/docker/exportContainerLog");
                realDownloadFileWithDesPath(folder, url, containerId, responseBlock);
            }));
    }));
}

// Starts the export and returns. Code 0 in the answer only says that the task was started; how far
// it has come is read from the download table.
void ZMFunctionTools::realDownloadFileWithDesPath(const std::string& desPath,
                                                  const std::string& requestUrl,
                                                  const std::string& containerId,
                                                  TripleResponseBlock responseBlock) {
    ZMTransfersState& state = transfersState();
    ZMDownloadSession::Request request;
    request.method = "POST";
    request.url = requestUrl;
    json body = {{"kid", ZMDeviceManager::shareDeviceManager().deviceToken()},
                 {"container_id", containerId}};
    request.body = ZMSDKTools::jsonOjbectToData(body);
    uint64_t task = state.downloadSession().dataTaskWithRequest(request);
    // Zero means that the session made no task. Nothing is registered before this test, so there
    // is no entry to take back.
    if (task == 0) {
        ZMSDKTools::writeTransmitFileToDownloadDir("container log: no task for " + requestUrl);
        refuse(responseBlock, result_code::kLogExportFailed, "log_export_failed");
        return;
    }
    {
        // The entry goes into the table before the task is resumed. The other way round, the
        // session could report on a task that the table does not know yet.
        std::lock_guard<std::mutex> lock(state.downloadMutex());
        ZMTransfersState::DownloadEntry entry;
        // Type 0 marks a log export: downloadTaskInfo() lists its total and receive counters, and
        // the test for a running update passes over it.
        entry.type = 0;
        entry.desPath = desPath;
        state.downloadTaskInfo()[task] = std::move(entry);
    }
    state.downloadSession().resume(task);
    if (responseBlock) responseBlock(0, json::object(), "");
}

// --- Application update --------------------------------------------------------------------------

std::string ZMFunctionTools::systemDownloadPath() {
    return folders::userDownloads();
}

void ZMFunctionTools::downloadNewAppWithDownloadUrl(const std::string& url,
                                                    const std::optional<std::string>& fileName,
                                                    uint64_t fileSize,
                                                    TripleResponseBlock responseBlock) {
    // The size is needed twice later, for the room on the disk and as the total that progress is
    // measured against, so zero is refused before anything else.
    if (fileSize == 0) {
        refuse(responseBlock, result_code::kUpdateEmpty, "zero_file_size");
        return;
    }
    ZMTransfersState& state = transfersState();
    {
        std::lock_guard<std::mutex> lock(state.downloadMutex());
        for (const auto& [identifier, entry] : state.downloadTaskInfo()) {
            // Type 1 with status 0 is an application image still on its way. One with another
            // status, such as the finished 1, does not stop a new download, and neither does a log
            // export.
            if (entry.type == 1 && entry.status == 0) {
                refuse(responseBlock, result_code::kUpdateRunning, "task_has_exist");
                return;
            }
        }
    }
    std::string folder = systemDownloadPath();
    // The folder is made before its free space is measured, because statvfs fails on a path that
    // does not exist. Mode 0700 keeps newly made folders to their owner.
    if (!folder.empty()) g_mkdir_with_parents(folder.c_str(), 0700);
    // A file system that cannot be read gives no figure, which counts as zero bytes below. The
    // size is at least 1 by now, so the request is refused for lack of space instead of being
    // started blindly.
    std::optional<uint64_t> free = folder.empty() ? std::nullopt : freeSpaceOf(folder);
    if (!free) {
        ZMSDKTools::writeTransmitFileToDownloadDir("app image: free space of " + folder +
                                                   " cannot be read");
    }
    // Compared without overflow: a size near the top of the range never wraps around.
    uint64_t available = free.value_or(0);
    // The first test must come before the sum. Were the spare 100 bytes, a size of UINT64_MAX
    // would add up to 99 and fit on nearly any disk; comparing it with UINT64_MAX - 100 refuses it
    // before anything is added.
    if (fileSize > UINT64_MAX - kUpdateSpareBytes || available < fileSize + kUpdateSpareBytes) {
        refuse(responseBlock, result_code::kUpdateNoSpace, "disk_space_not_enough");
        return;
    }
    if (folder.empty()) {
        ZMSDKTools::writeTransmitFileToDownloadDir("app image: the Downloads folder is unknown");
        refuse(responseBlock, result_code::kUnknown, "unknow_error");
        return;
    }
    // A name from the caller passes through path_component::safe before it is stored; a missing or
    // empty one is replaced by the default.
    std::string name =
        fileName && !fileName->empty() ? path_component::safe(*fileName) : kDefaultAppImageName;
    realDownloadNewAppWithDesPath(folder, ZMSDKTools::urlEncode(url), name, fileSize,
                                  std::move(responseBlock));
}

void ZMFunctionTools::realDownloadNewAppWithDesPath(const std::string& desPath,
                                                    const std::string& requestUrl,
                                                    const std::string& fileName, uint64_t fileSize,
                                                    TripleResponseBlock responseBlock) {
    ZMTransfersState& state = transfersState();
    ZMDownloadSession::Request request;
    request.url = requestUrl;
    // With this flag an address that is not HTTPS gets no task, so it ends in the refusal for task
    // 0 below.
    request.httpsOnly = true;
    uint64_t task = state.downloadSession().dataTaskWithRequest(request);
    if (task == 0) {
        ZMSDKTools::writeTransmitFileToDownloadDir(
            "app image: no task for the address (only https is accepted)");
        refuse(responseBlock, result_code::kUnknown, "unknow_error");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state.downloadMutex());
        ZMTransfersState::DownloadEntry entry;
        entry.type = 1;
        entry.desPath = desPath;
        entry.fileName = fileName;
        entry.fileSize = fileSize;
        entry.status = 0;
        // Both totals start from the size the caller gave, so a progress query has a total to show
        // before the first byte arrives.
        entry.totalSize = fileSize;
        entry.needTotalSize = fileSize;
        // The number is drawn under the same lock as the insertion, so no other download can slip
        // in between the two.
        entry.order = state.nextOrder();
        state.downloadTaskInfo()[task] = std::move(entry);
    }
    state.downloadSession().resume(task);
    if (responseBlock) responseBlock(0, json::object(), "");
}

void ZMFunctionTools::downloadNewAppProgressWithResponseBlock(TripleResponseBlock responseBlock) {
    ZMTransfersState& state = transfersState();
    // Stays null unless an entry is found, which tells "no download" apart from one that has
    // received nothing yet. The values are copied under the lock and the block runs after its
    // release, so the block may call these methods again.
    json progress;
    {
        std::lock_guard<std::mutex> lock(state.downloadMutex());
        if (const auto* entry = state.latestAppImageEntry()) {
            progress = {{"status", entry->status},
                        {"totalSize", entry->totalSize},
                        {"receiveSize", entry->receiveSize},
                        {"errMsg", entry->errMsg}};
        }
    }
    if (progress.is_null()) {
        ZMSDKTools::writeTransmitFileToDownloadDir("app image progress: no download");
        refuse(responseBlock, result_code::kUpdateMissing, "task_not_exist");
        return;
    }
    if (responseBlock) responseBlock(0, progress, "");
}

void ZMFunctionTools::openNewAppWithResponseBlock(TripleResponseBlock responseBlock) {
    ZMTransfersState& state = transfersState();
    std::optional<std::string> path;
    {
        std::lock_guard<std::mutex> lock(state.downloadMutex());
        const auto* entry = state.latestAppImageEntry();
        // Only status 1 stands for a finished file. The path is copied because the entry belongs
        // to the table and may change once the lock is released.
        if (entry && entry->status == 1) path = entry->cachePath;
    }
    if (!path) {
        ZMSDKTools::writeTransmitFileToDownloadDir("app image open: no finished download");
        refuse(responseBlock, result_code::kUpdateMissing, "task_not_exist");
        return;
    }
    if (!openWithDefaultHandler(*path)) {
        // The program does not quit over an update it could not hand on; the page is told.
        refuse(responseBlock, result_code::kUpdateOpenFailed, "app_update_open_failed");
        return;
    }
    // Moves to the main thread from wherever it is called, answers the block first and ends the
    // process one second later. The gap gives the answer time to reach its receiver; ending at
    // once could lose it.
    auto finish = [responseBlock] {
        dispatch::main([responseBlock] {
            if (responseBlock) responseBlock(0, json::object(), "");
            dispatch::after(1.0, [] { process_end::endAtOnce(0); });
        });
    };
    // With a transfer link present, its teardown comes first and calls finish when done. Without
    // one there is nothing to wait for.
    if (auto link = transferLinkServices()) {
        link->destoryTransmitModuleWithComplate(finish);
    } else {
        finish();
    }
}

// Builds a copy of the table under the lock, so the result stays valid while downloads go on. JSON
// keys are text, so task 7 appears as "7". The fields depend on the type, and the paths of
// received files appear only once they are known.
json ZMFunctionTools::downloadTaskInfo() const {
    ZMTransfersState& state = transfersState();
    std::lock_guard<std::mutex> lock(state.downloadMutex());
    json table = json::object();
    for (const auto& [identifier, entry] : state.downloadTaskInfo()) {
        json item = {{"type", entry.type}, {"desPath", entry.desPath}};
        if (entry.type == 1) {
            item["fileName"] = entry.fileName;
            item["fileSize"] = entry.fileSize;
            item["status"] = entry.status;
            item["totalSize"] = entry.totalSize;
            item["needTotalSize"] = entry.needTotalSize;
            item["receiveSize"] = entry.receiveSize;
            item["errMsg"] = entry.errMsg;
            if (!entry.cachePath.empty()) item["cachePath"] = entry.cachePath;
        } else {
            item["total"] = entry.total;
            item["receive"] = entry.receive;
            if (!entry.filePath.empty()) item["filePath"] = entry.filePath;
        }
        table[std::to_string(identifier)] = item;
    }
    return table;
}

// Replaces the launch of the desktop handler; the function gets the file's URI, not its path.
// Passing an empty function brings the real launch back.
void ZMFunctionTools::setAppImageOpenerForTesting(
    std::function<bool(const std::string& uri)> opener) {
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().opener = std::move(opener);
}

// Replaces the statvfs measurement. A source that returns no value acts like an unreadable file
// system, and an empty function restores the real measurement.
void ZMFunctionTools::setDownloadsFreeSpaceForTesting(
    std::function<std::optional<uint64_t>(const std::string& folder)> source) {
    std::lock_guard<std::mutex> lock(seams().mutex);
    seams().freeSpace = std::move(source);
}
