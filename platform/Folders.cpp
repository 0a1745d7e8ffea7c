/*
 * Works out per-user folders from the environment, with fallbacks under the home folder, and
 * creates or tests folders on disk. The lookups only build paths and create nothing; callers pass
 * a path to one of the ensure functions or to canSaveFilesIn() when it has to exist.
 */
#include "platform/Folders.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace folders {

namespace {

// With XDG_DATA_HOME set to "data" or unset, and HOME "/home/u", userDataHome() gives
// "/home/u/.local/share".
std::string fromEnv(const char* name, const char* fallbackUnderHome) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return value;  // the XDG rule: relative values are ignored
    return home() + "/" + fallbackUnderHome;
}

}  // namespace

std::string home() {
    const char* value = std::getenv("HOME");
    if (value && value[0]) return value;
    return g_get_home_dir();
}

std::string userDataHome() {
    return fromEnv("XDG_DATA_HOME", ".local/share");
}
std::string userConfigHome() {
    return fromEnv("XDG_CONFIG_HOME", ".config");
}
std::string userCacheHome() {
    return fromEnv("XDG_CACHE_HOME", ".cache");
}

std::string userDownloads() {
    // An explicit variable wins (tests use it); otherwise the desktop's user-dirs setting.
    if (const char* value = std::getenv("XDG_DOWNLOAD_DIR"); value && value[0] == '/') return value;
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (dir && dir[0]) return dir;
    return home() + "/Downloads";
}

bool ensureFolder(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The folder's presence decides, not the result of create_directories, which is also false
    // when the folder was already there. A plain file at the path gives false.
    return std::filesystem::is_directory(path, ec);
}

bool ensurePrivateFolder(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // For "/a/b" only "/a" is made here, with the usual mode; mkdir then makes "b" with 0700 from
    // the start, so it is never open to others in between.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
        // Drops the group and other bits and keeps the owner's: 0755 becomes 0700.
        static_cast<void>(::chmod(path.c_str(), st.st_mode & 0700));
    }
    return true;
}

bool canSaveFilesIn(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    if (!ensureFolder(path)) return false;
    // Permissions alone do not tell (a read-only mount, an immutable folder, a superuser):
    // only a file actually made there does.
    std::string probe = path + "/.orvalle-probe-XXXXXX";
    // mkstemp replaces the six X in the string's own buffer, so `probe` then names the file to
    // unlink.
    const int fd = ::mkstemp(probe.data());
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    // `existed` was noted before ensureFolder(), so a folder that was there earlier is kept; rmdir
    // also refuses one that is not empty.
    if (!existed) ::rmdir(path.c_str());
    return false;
}

}  // namespace folders
