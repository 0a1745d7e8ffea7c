/*
 * Replaces whole files through a temporary file and a rename, removes temporaries left by an
 * interrupted run, and reads files up to a size limit. Both public writers go through replace()
 * and differ only in whether the data is synced to disk. removeStaleTemporaries() recognises
 * leftovers by the name pattern that replace() uses, so the two must change together.
 */
#include "platform/AtomicFile.h"

#include "platform/Folders.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace atomic_file {

namespace {

// write() may take only part of the data or be interrupted by a signal, so the loop goes on from
// where it stopped. Empty contents succeed without a call.
bool writeAll(int fd, const std::string& contents) {
    const char* p = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool replace(const std::string& path, const std::string& contents, mode_t mode, bool sync,
             const std::function<bool()>& beforeRename) {
    std::filesystem::path target(path);
    std::string folder = target.parent_path().string();
    if (!folder.empty() && !folders::ensureFolder(folder)) return false;

    // The temporary file is in the target's folder because rename() cannot cross file systems.
    std::string pattern = path + ".XXXXXX";
    // mkstemp() writes the chosen name into its argument, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> tmpName(pattern.begin(), pattern.end());
    tmpName.push_back('\0');
    UniqueFd fd(::mkstemp(tmpName.data()));
    if (!fd) return false;
    std::string tmpPath(tmpName.data());

    // fchmod() sets the exact mode, unaffected by the umask. The sync comes before the rename, so
    // the final name does not reach disk ahead of its data.
    bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), contents) &&
              (!sync || ::fsync(fd.get()) == 0);
    // close() stands first so that it runs even after a failure; it can also report a late write
    // error.
    ok = fd.close() && ok;
    if (ok && beforeRename && !beforeRename()) return false;  // simulated crash: temp file stays
    if (!ok || ::rename(tmpPath.c_str(), path.c_str()) != 0) {
        ::unlink(tmpPath.c_str());
        return false;
    }
    if (sync && !folder.empty()) {
        // Syncing the folder makes the rename itself last through a crash. Its result is not
        // checked, because the new contents are already in place.
        UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
        if (dirFd) ::fsync(dirFd.get());
    }
    return true;
}

}  // namespace

bool write(const std::string& path, const std::string& contents, mode_t mode,
           const std::function<bool()>& beforeRename) {
    return replace(path, contents, mode, true, beforeRename);
}

bool writeUnsynced(const std::string& path, const std::string& contents, mode_t mode) {
    return replace(path, contents, mode, false, {});
}

size_t removeStaleTemporaries(const std::string& path) {
    std::filesystem::path target(path);
    const std::string prefix = target.filename().string() + ".";
    // mkstemp() replaces the six X of the pattern with letters and digits.
    constexpr size_t kSuffixLength = 6;
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

    size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // For "list.json" the prefix is "list.json.", so "list.json.aB3xY9" goes on to the next
        // test while "list.json.bak" is skipped for its length.
        if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix))
            continue;
        bool ours = std::all_of(
            name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            });
        struct stat info {};
        // lstat() does not follow links, so a symbolic link with a matching name is left alone.
        if (!ours || ::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::optional<std::vector<uint8_t>> readBounded(const std::string& path, int64_t limit) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer; this way it opens and the
    // type check below refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
        return std::nullopt;
    }
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Checked before the bytes are added, as the file may have grown since fstat(). With a
        // limit of 100000, 65536 bytes followed by 40000 are refused.
        if (n < 0 || static_cast<int64_t>(data.size()) + n > limit) return std::nullopt;
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

std::optional<std::string> readTextBounded(const std::string& path, int64_t limit) {
    auto data = readBounded(path, limit);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

}  // namespace atomic_file
