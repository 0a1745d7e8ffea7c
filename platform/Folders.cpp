#include "platform/Folders.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace folders {

namespace {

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
    return std::filesystem::is_directory(path, ec);
}

bool canSaveFilesIn(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    if (!ensureFolder(path)) return false;
    // Permissions alone do not tell (a read-only mount, an immutable folder, a superuser):
    // only a file actually made there does.
    std::string probe = path + "/.orvalle-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    if (!existed) ::rmdir(path.c_str());
    return false;
}

}  // namespace folders
