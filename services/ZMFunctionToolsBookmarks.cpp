// The bookmark store: remembered access to the files and folders the user chose, so transfers can
// open them later (often after a restart), with per-key counters that make nested start and stop
// calls balance.
#include "services/ZMFunctionTools.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/PathComponent.h"
#include "platform/SecurityScopedBookmark.h"
#include "platform/UniqueFd.h"
#include "services/SharedStateResets.h"
#include "services/ZMCloudAccountModel.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMSDKTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace {

// Start and stop of access run one at a time, so the check "is it open already?" and the start
// that follows cannot interleave with another thread's start or stop of the same item.
std::mutex& accessMutex() {
    static std::mutex m;
    return m;
}

// Path key → the item whose access the store started under that key; use under accessMutex().
std::map<std::string, bookmarks::Resolved>& startedAccesses() {
    static std::map<std::string, bookmarks::Resolved> table;
    return table;
}

const char* accessLabel(bool isForAllUser) {
    return isForAllUser ? "用户设置的下载文件夹权限" : "普通文件权限";
}

const char* writeLabel(bool isForAllUser) {
    return isForAllUser ? "用户设置的下载文件夹权限标签" : "普通文件权限标签";
}

void transmitLog(const std::string& format, const std::vector<std::string>& objects) {
    ZMSDKTools::writeTransmitFileToDownloadDir(ZMFunctionTools::formatWithObjects(format, objects));
}

std::string pathKey(const std::string& normalisedPath) {
    return ZMSDKTools::md5ForString(normalisedPath);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The stored bookmark data named by `key`; nothing when there is none or it is empty.
std::optional<bookmarks::Data> readBookmark(const std::string& folder, const std::string& key) {
    // A bookmark is a small record; anything large is not one of ours.
    constexpr int64_t kMaxBookmarkSize = 64 * 1024;
    auto data = atomic_file::readBounded(folder + "/" + key, kMaxBookmarkSize);
    if (!data || data->empty()) return std::nullopt;
    return data;
}

// The ancestors of a normalised absolute path from the top-most ("/" excluded) down to its parent.
std::vector<std::string> ancestorsTopDown(const std::string& path) {
    std::vector<std::string> out;
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        out.push_back(path.substr(0, slash));
    }
    return out;
}

// Starts access to one existing path: nothing when it was allowed already, else whether its
// bookmark (or an ancestor's) gave access. Runs under accessMutex().
std::optional<bool> startAccess(const std::string& path, const std::string& folder,
                                bool isForAllUser) {
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    const std::string label = accessLabel(isForAllUser);
    const std::string normalised = bookmarks::normalisedPath(path);
    std::string key = pathKey(normalised);

    // Download folders always go through their bookmark, so their access is really started.
    bool probe = !(isForAllUser && isFolder(normalised));
    if (probe && bookmarks::isAccessAllowed(normalised)) {
        tools.addFileAccessCountWithPathKey(key);
        return std::nullopt;
    }

    auto data = readBookmark(folder, key);
    if (!data) {
        for (const std::string& ancestor : ancestorsTopDown(normalised)) {
            std::string ancestorKey = pathKey(ancestor);
            data = readBookmark(folder, ancestorKey);
            if (data) {
                key = ancestorKey;
                transmitLog("找到父文件夹权限标签_文件路径：%@", {path});
                break;
            }
        }
    }
    if (!data) {
        transmitLog("文件权限获取失败_文件权限标签不存在_%@_文件路径：%@", {label, path});
        return false;
    }

    std::string error;
    auto item = bookmarks::resolve(*data, &error);
    if (!item) {
        transmitLog("文件权限获取失败_文件权限标签转化失败_%@_文件路径：%@", {label, path});
        return false;
    }
    // Access started earlier under this key is still open: count it, never start it twice, so
    // the stop that brings the count back to 0 ends it.
    auto& started = startedAccesses();
    if (started.count(key) == 0) {
        if (!bookmarks::startAccessing(*item)) {
            transmitLog("文件权限获取失败_文件权限开启失败_%@_文件路径：%@\n系统错误：%@",
                        {label, path, error});
            return false;
        }
        started[key] = *item;
    }
    tools.addFileAccessCountWithPathKey(key);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Store folder

std::string ZMFunctionTools::bookmarkStoreFolder(bool isForAllUser) {
    std::string store = ZMSDKTools::ourAppDataArea() + "/Orvalle.bookMark/";
    if (isForAllUser) return store + kDownloadFolderStoreName;

    ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
    std::string account;
    if (auto model = manager.cloudAccountModel()) {
        account = !model->phoneNumber.empty() ? model->phoneNumber : model->userId;
    }
    std::string deviceId;
    if (auto device = manager.currentConnectDevice()) deviceId = device->device_id;
    // Both names come from the cloud or the device: one component each, so they cannot point
    // the store anywhere else.
    return store + path_component::safe(account) + "/" + path_component::safe(deviceId);
}

// ---------------------------------------------------------------------------
// Start, stop, write and remove

bool ZMFunctionTools::isChosenPath(const std::string& path) {
    const std::string normalised = bookmarks::normalisedPath(path);
    if (normalised.empty() || normalised.front() != '/') return false;
    std::vector<std::string> candidates = ancestorsTopDown(normalised);
    candidates.push_back(normalised);
    for (bool isForAllUser : {false, true}) {
        const std::string folder = bookmarkStoreFolder(isForAllUser);
        for (const std::string& candidate : candidates) {
            auto data = readBookmark(folder, pathKey(candidate));
            if (!data) continue;
            // A bookmark counts only while it still names the item it was made for.
            auto item = bookmarks::resolve(*data);
            if (item && bookmarks::normalisedPath(item->path) == candidate) return true;
        }
    }
    return false;
}

bool ZMFunctionTools::accessFileWithFilePaths(const std::vector<std::string>& paths,
                                              bool isForAllUser) {
    if (paths.empty()) return false;
    const std::string folder = bookmarkStoreFolder(isForAllUser);
    bool result = true;
    std::lock_guard<std::mutex> lock(accessMutex());
    for (const std::string& path : paths) {
        if (path.empty() || !exists(path)) {
            // The transfer engine asks for files it is about to create.
            transmitLog("文件权限获取失败_文件不存在_%@_文件路径：%@",
                        {accessLabel(isForAllUser), path});
            continue;
        }
        if (auto started = startAccess(path, folder, isForAllUser)) result = *started;
    }
    return result;
}

void ZMFunctionTools::stopFileAccessWithFilePaths(const std::vector<std::string>& paths,
                                                  bool /*isForAllUser*/) {
    if (paths.empty()) return;
    ZMFunctionTools& tools = shareFunctionTools();
    std::lock_guard<std::mutex> lock(accessMutex());
    auto& started = startedAccesses();
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        // Only the path's own key: access started through an ancestor's bookmark is counted under
        // the ancestor's key and stays open.
        std::string key = pathKey(bookmarks::normalisedPath(path));
        tools.removeFileAccessCountWithPathKey(key);
        if (tools.fileAccessCountWithFilePathKey(key) > 0) continue;
        auto it = started.find(key);
        if (it == started.end()) continue;
        bookmarks::stopAccessing(it->second);
        started.erase(it);
    }
}

bool ZMFunctionTools::writeBookMarkToUserDocumentWithPathUrl(const std::string& path,
                                                             bool isForAllUser) {
    if (path.empty()) return false;
    const std::string label = writeLabel(isForAllUser);
    if (!exists(path)) {
        transmitLog("文件权标签保存失败_权限标签对应的文件不存在_%@_文件路径：%@", {label, path});
        return false;
    }
    const std::string folder = bookmarkStoreFolder(isForAllUser);
    // Writing the record below fails, and says so, when the folder could not be made.
    static_cast<void>(folders::ensureFolder(folder));
    const std::string normalised = bookmarks::normalisedPath(path);

    auto save = [&](const bookmarks::Data& data, const char* successFormat) {
        std::string file = folder + "/" + pathKey(normalised);
        if (!atomic_file::write(file, std::string(data.begin(), data.end()))) {
            transmitLog("文件权标签保存失败_权限标签写入失败_%@_文件路径：%@\n系统错误：%@",
                        {label, path, "cannot write " + file});
            return false;
        }
        transmitLog(successFormat, {path});
        return true;
    };
    auto conversionFailed = [&](const std::string& error) {
        transmitLog("文件权标签保存失败_权限标签无法转化为二进制数据_%@_文件路径：%@\n系统错误：%@",
                    {label, path, error});
        return false;
    };

    std::string error;
    if (isFolder(normalised)) {
        // A folder is remembered with full access only.
        auto data = bookmarks::create(normalised, /*readOnly=*/false, &error);
        if (!data) return conversionFailed(error);
        return save(*data, "文件权限写入成功：%@");
    }

    UniqueFd probe(::open(normalised.c_str(), O_RDONLY | O_CLOEXEC));
    if (!probe) {
        transmitLog(
            "文件权标签保存失败_权限标签无法打开对应文件_%@_文件路径：%@\n系统错误：%@ fh=-1",
            {label, path, std::strerror(errno)});
        return false;
    }
    probe.reset();
    if (auto data = bookmarks::create(normalised, /*readOnly=*/false, &error)) {
        return save(*data, "文件权限写入成功1：%@");
    }
    if (auto data = bookmarks::create(normalised, /*readOnly=*/true, &error)) {
        return save(*data, "文件权限写入成功2：%@");
    }
    return conversionFailed(error);
}

void ZMFunctionTools::removeBookmarkDataWithPaths(const std::vector<std::string>& paths,
                                                  bool isForAllUser) {
    if (paths.empty()) return;
    const std::string folder = bookmarkStoreFolder(isForAllUser);
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        ::unlink((folder + "/" + pathKey(bookmarks::normalisedPath(path))).c_str());
    }
}

// ---------------------------------------------------------------------------
// Access counters

void forgetFileAccessesForTesting() {
    {
        std::lock_guard<std::mutex> lock(accessMutex());
        startedAccesses().clear();
    }
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    std::unique_lock<std::shared_mutex> lock(tools.safeStorageQueue());
    tools.fileAccessFlagsDic().clear();
}

int64_t ZMFunctionTools::fileAccessCountWithFilePathKey(const std::string& key) {
    if (key.empty()) return 0;
    std::shared_lock<std::shared_mutex> lock(safeStorageQueue_);
    auto it = fileAccessFlagsDic_.find(key);
    return it == fileAccessFlagsDic_.end() ? 0 : it->second;
}

void ZMFunctionTools::addFileAccessCountWithPathKey(const std::string& key) {
    if (key.empty()) return;
    std::unique_lock<std::shared_mutex> lock(safeStorageQueue_);
    fileAccessFlagsDic_[key] += 1;
}

void ZMFunctionTools::removeFileAccessCountWithPathKey(const std::string& key) {
    if (key.empty()) return;
    std::unique_lock<std::shared_mutex> lock(safeStorageQueue_);
    auto it = fileAccessFlagsDic_.find(key);
    if (it == fileAccessFlagsDic_.end()) return;
    if (it->second < 2) {
        fileAccessFlagsDic_.erase(it);
    } else {
        it->second -= 1;
    }
}
