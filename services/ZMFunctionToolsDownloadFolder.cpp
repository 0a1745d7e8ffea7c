// The download folder and its preferences: the current folder, the parents of folders outside
// the Downloads folder whose access starts at launch, and whether downloads skip the folder sheet.
#include "services/ZMFunctionTools.h"

#include "platform/Folders.h"
#include "platform/SecurityScopedBookmark.h"
#include "platform/UserDefaults.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// The path without its last component (trailing "/" ignored).
std::string parentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path).parent_path().string();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isInsideDownloads(const std::string& path) {
    return bookmarks::isSameOrBelow(path, ZMFunctionTools::userDownloadsFolder());
}

}  // namespace

std::string ZMFunctionTools::userDownloadsFolder() {
    return folders::userDownloads();
}

std::string ZMFunctionTools::defaultDownloadPath() {
    return userDownloadsFolder() + "/" +
           shareFunctionTools().localizedStringFromKeyString(kDefaultDownloadFolderNameKey);
}

std::string ZMFunctionTools::downloadPath() {
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const std::string stored = defaults.stringForKey(kDownloadPathKey);
    const std::string folderName =
        shareFunctionTools().localizedStringFromKeyString(kDefaultDownloadFolderNameKey);
    if (!stored.empty() && stored.find(folderName) != std::string::npos) {
        if (exists(stored)) return stored;
        if (isInsideDownloads(stored)) {
            // A folder that cannot be made fails the download that writes into it.
            static_cast<void>(folders::ensureFolder(stored));
            return stored;
        }
        // The folder elsewhere is gone: its parent no longer needs access.
        stopFileAccessWithFilePaths({parentFolder(stored)}, true);
    }
    const std::string fallback = defaultDownloadPath();
    static_cast<void>(folders::ensureFolder(fallback));
    defaults.setObject(kDownloadPathKey, fallback);
    return fallback;
}

void ZMFunctionTools::setDownloadPath(const std::string& path) {
    if (path.empty()) return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(kDownloadPathKey, path);
    static_cast<void>(folders::ensureFolder(path));
    if (isInsideDownloads(path)) return;

    const std::string parent = parentFolder(path);
    auto stored = defaults.objectForKey(kNeedAccessDownloadPathsKey);
    json list = defaults.arrayForKey(kNeedAccessDownloadPathsKey);
    bool listed = std::find(list.begin(), list.end(), json(parent)) != list.end();
    if (!stored || listed) {
        list = json::array({parent});
    } else {
        list.push_back(parent);
    }
    defaults.setObject(kNeedAccessDownloadPathsKey, list);
}

std::vector<std::string> ZMFunctionTools::historyDownloadPaths() {
    std::vector<std::string> paths;
    for (const auto& entry :
         UserDefaults::standardUserDefaults().arrayForKey(kNeedAccessDownloadPathsKey)) {
        if (entry.is_string()) paths.push_back(entry.get<std::string>());
    }
    return paths;
}

bool ZMFunctionTools::useDefaultDownloadPath() {
    return UserDefaults::standardUserDefaults().boolForKey(kUseDefaultDownloadPathKey);
}

void ZMFunctionTools::updateUseDefaultDownloadPath(bool use) {
    // The store's writer starts writing the file at once, behind the caller.
    UserDefaults::standardUserDefaults().setObject(kUseDefaultDownloadPathKey, use);
}
