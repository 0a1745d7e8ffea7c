// The player application the user chooses on this computer: choosing it, judging a stored
// choice, and launching it with the files as arguments.
#include "media/BRPlayerApplicationTask.h"
#include "media/CrossAssistTool.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMResultCodes.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

std::string localized(const char* key) {
    return ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString(key);
}

// Resolves links and dot segments so that two spellings of one file compare equal:
// "/usr/bin/../bin/vlc" becomes "/usr/bin/vlc" when no link is involved. Empty when the path
// cannot be resolved.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Compares the start of the lower-cased file name, so "VLC-wrapper" passes and "myvlc" does not.
// The folder plays no part.
bool namedLikeSupportedPlayer(const std::string& path) {
    std::string name = CrossAssistTool::lastPathComponent(path);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.rfind("vlc", 0) == 0 || name.rfind("iina", 0) == 0;
}

}  // namespace

// Created on first use under the lock, so two first callers get the same task.
BRPlayerApplicationTask& ZMFunctionTools::appTask() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!appTask_) appTask_ = std::make_shared<BRPlayerApplicationTask>();
    return *appTask_;
}

bool ZMFunctionTools::isSupportedPlayerExecutable(const std::string& path) {
    struct stat st {};
    // The regular-file test matters because folders usually carry the execute permission too and
    // would pass the access check below.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0 && namedLikeSupportedPlayer(path);
}

// Gives 0 for a usable player, -1 for a missing file and -2 for one that is refused;
// videoPlayerErrInfoDic turns these into an answer. Existence is tested first so that a missing
// file is not reported as unsupported.
int32_t ZMFunctionTools::judgeVideoPlayer(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    if (!isSupportedPlayerExecutable(path)) return -2;
    // Only the executable the user picked here may be started, whatever the device stores.
    const std::string chosen =
        UserDefaults::standardUserDefaults().stringForKey(kLocalVideoPlayerPathKey);
    // Both sides are resolved, so a link and its target count as the same choice. With nothing
    // stored, every path is refused.
    if (chosen.empty() || canonical(chosen) != canonical(path)) return -2;
    return 0;
}

ZMFunctionTools::json ZMFunctionTools::videoPlayerErrInfoDic(int32_t verdict) {
    // Kept for a verdict outside the three known values.
    int64_t code = result_code::kPlayerCheckFailed;
    std::string message;
    switch (verdict) {
        case 0:
            code = result_code::kSuccess;
            break;
        case -1:
            code = result_code::kPlayerMissing;
            message = localized("file_not_exist");
            break;
        case -2:
            code = result_code::kPlayerNotSupported;
            message = localized("exe_player_not_support");
            break;
        default:
            message = localized("unknow_error");
            break;
    }
    return json{{"error_code", code}, {"message", message}, {"data", json::object()}};
}

void ZMFunctionTools::selecteLocalVideoAppPathWithComplateBlock(TripleResponseBlock complateBlock) {
    auto shell = shellServices();
    auto finish = [complateBlock](const std::optional<std::vector<std::string>>& paths) {
        if (!complateBlock) return;
        // A dismissed panel and any count other than one both end as a cancellation.
        if (!paths || paths->size() != 1) {
            return complateBlock(result_code::kCancelled, json::object(),
                                 localized("file_operate_cancel"));
        }
        const std::string& path = paths->front();
        if (!isSupportedPlayerExecutable(path)) {
            return complateBlock(result_code::kPlayerNotSupported, json::object(),
                                 localized("exe_player_not_support"));
        }
        // Stored only after the checks pass; judgeVideoPlayer later accepts no other executable
        // than this one.
        UserDefaults::standardUserDefaults().setObject(kLocalVideoPlayerPathKey, path);
        complateBlock(result_code::kSuccess, json{{"path", path}}, "");
    };
    // Without a shell there is no panel to show, so the caller gets the same answer as for a
    // cancelled one.
    if (!shell) return finish(std::nullopt);
    ShellServices::OpenPanelOptions options;
    options.directory = "/usr/bin";
    options.allowsMultipleSelection = false;
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.canCreateDirectories = false;
    // This only narrows what the panel offers; finish still judges the picked file itself.
    options.allowedContentTypes = {"application/x-executable", "application/x-pie-executable",
                                   "application/x-sharedlib", "application/x-shellscript"};
    options.title = localized("chooser_player_title");
    options.prompt = localized("upload_select_all");
    shell->runOpenPanel(shell->mainWindow(), options, finish);
}

bool ZMFunctionTools::browserMovieFilesUseLocalApp(const std::string& appPath,
                                                   const std::vector<std::string>& movies) {
    // Judged again at launch, since the file or the stored choice may have changed after it was
    // picked.
    if (judgeVideoPlayer(appPath) != 0) return false;
    return appTask().launch(appPath, movies);
}
