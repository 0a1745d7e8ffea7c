// Local files the pages may delete or test. Testing reaches what mayChangeLocalPath allows;
// removal only what the program put there itself: what lies below the download folder and what
// the transfer engine downloaded. A page is outside input, so a path it names is refused unless it
// resolves (symbolic links followed) to one of those.
#include "services/ZMFunctionTools.h"

#include "engine/transfer/ZMPPCEngine.h"
#include "platform/Dispatch.h"
#include "platform/SecurityScopedBookmark.h"
#include "services/ZMResultCodes.h"
#include "services/ZMSDKTools.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

namespace {

using json = nlohmann::ordered_json;

std::mutex& removerMutex() {
    static std::mutex m;
    return m;
}

std::function<bool(const std::string&)>& testRemover() {
    static std::function<bool(const std::string&)> remover;
    return remover;
}

bool existsAtAll(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void ZMFunctionTools::setLocalFileRemoverForTesting(
    std::function<bool(const std::string&)> remover) {
    std::lock_guard<std::mutex> lock(removerMutex());
    testRemover() = std::move(remover);
}

bool ZMFunctionTools::mayRemoveLocalPath(const std::string& path) {
    const std::string normalised = normalisedPagePath(path);
    if (normalised.empty()) return false;
    // Below the download folder, never the folder itself nor its parent the user chose.
    if (liesBelow(normalised, downloadPath())) return true;
    return ZMPPCEngine::singlePPCEngine()->holdsDownloadAt(normalised);
}

void ZMFunctionTools::deleteLocalFiles(const std::vector<std::string>& paths,
                                       TripleResponseBlock complateBlock) {
    if (paths.empty()) {
        if (complateBlock) {
            complateBlock(result_code::kNothingSelected, json::object(),
                          localizedStringFromKeyString("file_selected_cannot_empty"));
        }
        return;
    }
    dispatch::background([paths, done = std::move(complateBlock)] {
        // One path the pages may not touch refuses the whole request: nothing is removed.
        bool allowed = true;
        for (const std::string& path : paths) {
            if (!mayRemoveLocalPath(path)) {
                ZMSDKTools::writeTransmitFileToDownloadDir("删除本地文件被拒绝_文件路径：" + path);
                allowed = false;
            }
        }
        bool removed = true;
        for (size_t i = 0; allowed && i < paths.size(); ++i) {
            if (!existsAtAll(paths[i])) continue;
            std::function<bool(const std::string&)> remover;
            {
                std::lock_guard<std::mutex> lock(removerMutex());
                remover = testRemover();
            }
            std::error_code error;
            if (remover) {
                if (!remover(paths[i])) error = std::make_error_code(std::errc::permission_denied);
            } else {
                std::filesystem::remove_all(paths[i], error);
            }
            if (error || (!remover && existsAtAll(paths[i]))) {
                // The next path still follows; the failure is reported at the end.
                ZMSDKTools::writeTransmitFileToDownloadDir("删除本地文件失败_文件路径：" +
                                                           paths[i] + "_" + error.message());
                removed = false;
            }
        }
        dispatch::main([allowed, removed, done] {
            if (!done) return;
            const ZMFunctionTools& tools = shareFunctionTools();
            if (!allowed) {
                done(result_code::kPathNotAllowed, json::object(),
                     tools.localizedStringFromKeyString("file_remove_not_allowed"));
            } else if (!removed) {
                done(result_code::kDeleteFailed, json::object(),
                     tools.localizedStringFromKeyString("file_delete_failed"));
            } else {
                done(0, json::object(), "");
            }
        });
    });
}

void ZMFunctionTools::localFileIsExistWithPath(const std::optional<std::string>& path,
                                               TripleResponseBlock complateBlock) {
    if (!complateBlock) return;
    if (!path || path->empty()) {
        complateBlock(result_code::kNothingSelected, json::object(),
                      localizedStringFromKeyString("file_selected_cannot_empty"));
        return;
    }
    if (!mayChangeLocalPath(*path)) {
        complateBlock(result_code::kPathNotAllowed, json::object(),
                      localizedStringFromKeyString("file_path_not_allowed"));
        return;
    }
    struct stat st {};
    const bool exists = ::stat(path->c_str(), &st) == 0;
    complateBlock(0, json{{"is_exist", exists ? 1 : 0}}, "");
}
