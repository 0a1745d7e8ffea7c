/*
 * Streams log files into a deflated zip through minizip. Both entry points hand writeArchive a
 * callback that adds the entries; writeArchive creates the file, opens the archive on it, runs the
 * callback and closes it, removing the file if one of these later steps fails. One buffer per
 * archive is passed down to addFile for reuse. A false from addFile ends the callback and so fails
 * the whole archive.
 */
#include "transfers/ZMLogArchive.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>

namespace log_archive {

namespace {

constexpr size_t kChunk = 256 * 1024;

// An empty new file, 0600 whatever the umask, that the archive is then written into.
bool createPrivateFile(const std::string& path) {
    ::unlink(path.c_str());
    // O_EXCL makes the open fail if something reappears at the path after the unlink. A umask can
    // clear bits, so 0200 would leave 0400; the fchmod below sets 0600 again.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    bool ok = ::fchmod(fd.get(), 0600) == 0;
    return fd.close() && ok;
}

zip_fileinfo entryInfo(time_t modified) {
    zip_fileinfo info{};
    struct tm local {};
    if (localtime_r(&modified, &local)) {
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        // tm counts years from 1900, so 124 becomes 2024. The month stays 0 to 11, as minizip
        // expects.
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    return info;
}

// Adds one file under `entryName`, streamed in chunks.
bool addFile(zipFile archive, const std::string& path, const std::string& entryName,
             std::vector<char>& buffer) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno == ENOENT;  // a log that was rotated away meanwhile is left out
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    zip_fileinfo info = entryInfo(st.st_mtime);
    // The final 1 turns on zip64, which an entry of 4 GiB or more needs.
    if (zipOpenNewFileInZip64(archive, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1) != ZIP_OK) {
        return false;
    }
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (zipWriteInFileInZip(archive, buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
            ok = false;
            break;
        }
    }
    fd.reset();
    // Done after a failed read or write too, so that no entry is left open for zipClose.
    if (zipCloseFileInZip(archive) != ZIP_OK) ok = false;
    return ok;
}

template <typename AddEntries>
bool writeArchive(const std::string& archivePath, AddEntries addEntries) {
    if (!createPrivateFile(archivePath)) return false;
    // APPEND_STATUS_CREATE truncates the file just made and does not replace it, so its 0600 mode
    // stays.
    zipFile archive = zipOpen64(archivePath.c_str(), APPEND_STATUS_CREATE);
    if (!archive) {
        ::unlink(archivePath.c_str());
        return false;
    }
    std::vector<char> buffer(kChunk);
    bool ok = addEntries(archive, buffer);
    // zipClose writes the central directory, so a full disk can still fail the archive here.
    if (zipClose(archive, nullptr) != ZIP_OK) ok = false;
    if (!ok) ::unlink(archivePath.c_str());
    return ok;
}

}  // namespace

bool zipFolder(const std::string& folder, const std::string& archivePath) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    return writeArchive(archivePath, [&](zipFile archive, std::vector<char>& buffer) {
        std::error_code walkError;
        fs::recursive_directory_iterator it(folder, fs::directory_options::none, walkError);
        if (walkError) return false;
        for (; it != fs::recursive_directory_iterator(); it.increment(walkError)) {
            if (walkError) return false;
            std::error_code statusError;
            // Looks at the link itself, so links are skipped. Folders are too, and an empty one
            // leaves no entry.
            fs::file_status status = it->symlink_status(statusError);
            if (statusError || !fs::is_regular_file(status)) continue;
            std::string path = it->path().string();
            // Keeps an archive placed inside the folder from taking in itself.
            if (path == archivePath) continue;
            // For folder /a/logs, /a/logs/x/y.log is stored as x/y.log.
            std::string entry = it->path().lexically_relative(folder).generic_string();
            if (!addFile(archive, path, entry, buffer)) return false;
        }
        // A failed increment makes the iterator the end one, so the loop stops and the error is
        // caught here.
        return !walkError;
    });
}

bool zipFiles(const std::vector<std::string>& files, const std::string& archivePath) {
    return writeArchive(archivePath, [&](zipFile archive, std::vector<char>& buffer) {
        for (const auto& file : files) {
            std::string name = std::filesystem::path(file).filename().string();
            if (!addFile(archive, file, name, buffer)) return false;
        }
        return true;
    });
}

}  // namespace log_archive
