// Which local paths the pages may reach: a page is outside input, so a path it names is refused
// unless it resolves (symbolic links followed) to an item the user chose, or lies below a download
// folder or a folder downloads were queued into. Removal is narrower (see mayRemoveLocalPath).
#include "services/ZMFunctionTools.h"

#include "platform/SecurityScopedBookmark.h"
#include "services/ZMSDKTools.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex& destinationsMutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& destinations() {
    static std::vector<std::string> list;
    return list;
}

bool hasParentSegment(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string ZMFunctionTools::normalisedPagePath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
        hasParentSegment(path)) {
        return std::string();
    }
    return bookmarks::normalisedPath(path);
}

bool ZMFunctionTools::liesBelow(const std::string& normalised, const std::string& folder) {
    const std::string root = bookmarks::normalisedPath(folder);
    return !root.empty() && normalised != root && bookmarks::isSameOrBelow(normalised, root);
}

void ZMFunctionTools::rememberTaskDestination(const std::string& folder) {
    if (folder.empty()) return;
    std::lock_guard<std::mutex> lock(destinationsMutex());
    auto& list = destinations();
    if (std::find(list.begin(), list.end(), folder) == list.end()) list.push_back(folder);
}

std::vector<std::string> ZMFunctionTools::taskDestinations() {
    std::lock_guard<std::mutex> lock(destinationsMutex());
    return destinations();
}

void ZMFunctionTools::forgetTaskDestinationsForTesting() {
    std::lock_guard<std::mutex> lock(destinationsMutex());
    destinations().clear();
}

bool ZMFunctionTools::mayChangeLocalPath(const std::string& path) {
    const std::string normalised = normalisedPagePath(path);
    if (normalised.empty()) return false;

    std::vector<std::string> roots = historyDownloadPaths();
    roots.push_back(downloadPath());
    for (const std::string& folder : taskDestinations()) roots.push_back(folder);
    for (const std::string& root : roots) {
        if (liesBelow(normalised, root)) return true;
    }
    return isChosenPath(normalised);
}

bool ZMFunctionTools::mayOpenLocalDocument(const std::string& path) {
    const std::string normalised = normalisedPagePath(path);
    if (normalised.empty()) return false;
    // The document cache holds only what the program fetched from the device itself.
    return liesBelow(normalised, ZMSDKTools::documentFileCacheFolderPath()) ||
           mayChangeLocalPath(normalised);
}
