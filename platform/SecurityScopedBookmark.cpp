/*
 * Turns a chosen path into a small JSON record, checks such a record against the file system
 * later, and keeps a counted table of the paths that are open for access. Data runs from create()
 * to resolve(), whose result goes to startAccessing() and, once for each start, to
 * stopAccessing(). isAccessAllowed() consults the fixed folders first and then that table. The
 * table is shared by the whole process behind one mutex, and its keys as well as the compared
 * paths go through normalisedPath(), so different spellings of a path meet in one form.
 */
#include "platform/SecurityScopedBookmark.h"

#include "platform/BoundedJson.h"
#include "platform/Folders.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace bookmarks {

namespace {

using json = nlohmann::json;

// One entry serves every start of the same path; it stays in the table only while count is above
// 0.
struct Grant {
    int count = 0;
    bool readOnly = true;
};

std::mutex& grantsMutex() {
    static std::mutex m;
    return m;
}

// Normalised path -> active grant.
std::map<std::string, Grant>& grants() {
    static std::map<std::string, Grant> table;
    return table;
}

}  // namespace

// Symbolic links of the existing part are resolved so a link inside an allowed folder cannot lead
// outside it.
void forgetGrantsForTesting() {
    std::lock_guard<std::mutex> lock(grantsMutex());
    grants().clear();
}

std::string normalisedPath(const std::string& path) {
    if (path.empty()) return {};
    std::error_code ec;
    // Unlike canonical(), this accepts a path whose last parts do not exist yet, so a file about
    // to be created can be checked too.
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    if (ec) p = std::filesystem::path(path).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool isSameOrBelow(const std::string& path, const std::string& folder) {
    std::string p = normalisedPath(path), f = normalisedPath(folder);
    // Normalising can leave a relative path relative, and such a path cannot be placed below a
    // folder, so both must be absolute.
    if (p.empty() || f.empty() || p[0] != '/' || f[0] != '/') return false;
    // The general test below would look for a "/" at index 1 and so refuse "/usr", whose character
    // there is "u".
    if (f == "/") return true;
    // The character after the prefix must be a "/". For the folder "/a/b", "/a/b/c" has one at
    // index 4 and matches, while "/a/bc" has "c" there and does not.
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

std::optional<Data> create(const std::string& path, bool readOnly, std::string* errorText) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        if (errorText) *errorText = "no such file or folder: " + path;
        return std::nullopt;
    }
    if (!readOnly && ::access(path.c_str(), W_OK) != 0) {
        if (errorText)
            *errorText = std::string("no write access: ") + std::strerror(errno) + ": " + path;
        return std::nullopt;
    }
    // stat() followed symbolic links, and normalising resolves them as well, so the recorded path
    // and the recorded device and inode describe the target, not the link.
    const std::string normalised = normalisedPath(path);
    // The record is JSON text, which holds only UTF-8; a name in another encoding cannot be
    // recorded faithfully, so it is refused rather than stored under a different name.
    if (!g_utf8_validate(normalised.data(), static_cast<gssize>(normalised.size()), nullptr)) {
        if (errorText) *errorText = "the path is not valid UTF-8";
        return std::nullopt;
    }
    json record = {{"path", normalised},
                   {"dev", static_cast<uint64_t>(st.st_dev)},
                   {"ino", static_cast<uint64_t>(st.st_ino)},
                   {"folder", S_ISDIR(st.st_mode)},
                   {"readOnly", readOnly}};
    std::string text = record.dump();
    return Data(text.begin(), text.end());
}

std::optional<Resolved> resolve(const Data& data, std::string* errorText) {
    json record = bounded_json::parse<json>(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    auto fail = [&](const std::string& why) -> std::optional<Resolved> {
        if (errorText) *errorText = why;
        return std::nullopt;
    };
    // Every member is checked for its type before it is read: a damaged record is refused, it
    // never makes the reading throw.
    auto member = [&record](const char* key) -> const json* {
        auto it = record.find(key);
        return it != record.end() ? &*it : nullptr;
    };
    auto flag = [&member](const char* key, bool fallback) {
        const json* value = member(key);
        return value && value->is_boolean() ? value->get<bool>() : fallback;
    };
    // An array, a number or a null is refused here, before any member is looked up.
    if (!record.is_object()) return fail("bookmark data is damaged");
    const json* path = member("path");
    const json* dev = member("dev");
    const json* ino = member("ino");
    // create() writes both numbers as unsigned 64-bit values, so a negative number, a fraction or
    // a string marks a damaged record.
    if (!path || !path->is_string() || !dev || !dev->is_number_unsigned() || !ino ||
        !ino->is_number_unsigned()) {
        return fail("bookmark data is damaged");
    }
    Resolved item;
    item.path = path->get<std::string>();
    // A missing or mistyped flag falls back to the lesser right, read-only.
    item.readOnly = flag("readOnly", true);
    item.isFolder = flag("folder", false);
    struct stat st {};
    if (::stat(item.path.c_str(), &st) != 0)
        return fail("the bookmarked item is gone: " + item.path);
    // The path alone does not prove identity: a file replaced by renaming another over it has a
    // different inode, so its old bookmark stops resolving.
    if (static_cast<uint64_t>(st.st_dev) != dev->get<uint64_t>() ||
        static_cast<uint64_t>(st.st_ino) != ino->get<uint64_t>()) {
        return fail("the bookmarked path now names another item: " + item.path);
    }
    return item;
}

bool startAccessing(const Resolved& item) {
    std::string key = normalisedPath(item.path);
    if (key.empty()) return false;
    std::lock_guard<std::mutex> lock(grantsMutex());
    // A path not in the table gets a new entry with count 0, which is how the next step knows the
    // first start. A read-only start followed by a full one goes from readOnly true to true &&
    // false, which is false.
    Grant& grant = grants()[key];
    // Read-only until some start asks for full access.
    grant.readOnly = grant.count == 0 ? item.readOnly : (grant.readOnly && item.readOnly);
    grant.count += 1;
    return true;
}

void stopAccessing(const Resolved& item) {
    std::string key = normalisedPath(item.path);
    std::lock_guard<std::mutex> lock(grantsMutex());
    auto it = grants().find(key);
    // A stop without a matching start is ignored, so the count cannot fall below zero.
    if (it == grants().end()) return;
    if (--it->second.count <= 0) grants().erase(it);
}

std::vector<std::string> sandboxFolders() {
    return {folders::userDataHome() + "/Orvalle",
            folders::userCacheHome() + "/zembraCloud.logCache",
            folders::userConfigHome() + "/Orvalle", folders::userDownloads()};
}

bool isAccessAllowed(const std::string& path, bool forWriting) {
    if (path.empty() || path[0] != '/') return false;
    for (const auto& folder : sandboxFolders()) {
        if (isSameOrBelow(path, folder)) return true;
    }
    // A grant that is read-only does not end the search, since another may still allow writing:
    // with "/a/b" read-only and "/a" full, writing "/a/b/c" is allowed through "/a".
    std::lock_guard<std::mutex> lock(grantsMutex());
    for (const auto& [granted, grant] : grants()) {
        if (isSameOrBelow(path, granted) && (!forWriting || !grant.readOnly)) return true;
    }
    return false;
}

}  // namespace bookmarks
