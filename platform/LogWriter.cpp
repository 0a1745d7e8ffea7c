#include "platform/LogWriter.h"

#include "platform/Console.h"
#include "platform/Folders.h"
#include "platform/LogMasking.h"
#include "platform/UniqueFd.h"
#include "platform/WallTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

std::mutex& freeSpaceMutex() {
    static std::mutex m;
    return m;
}

std::function<int64_t()>& freeSpaceSource() {
    static std::function<int64_t()> source;
    return source;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string cutMarker(size_t leftOut) {
    return "... [cut: " + std::to_string(leftOut) + " bytes left out]";
}

// How many leading bytes of `text` stay when it is cut to `limit` with a marker: room for the
// longest marker, then back to the start of a UTF-8 character.
size_t keptBytes(std::string_view text, size_t limit) {
    const size_t markerSize = cutMarker(text.size()).size();
    size_t keep = limit > markerSize ? limit - markerSize : 0;
    while (keep > 0 && (static_cast<uint8_t>(text[keep]) & 0xC0) == 0x80) --keep;
    return keep;
}

void writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a write that fails loses the entry, as the file rules allow
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Deletes the file when it is larger than the cap, or when `incoming` more bytes would take it
// past the cap. A folder of that name is left alone.
void startOverIfFull(const std::string& path, int64_t incoming) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (st.st_size > LogWriter::kSizeCap || st.st_size + incoming > LogWriter::kSizeCap) {
        ::unlink(path.c_str());
    }
}

void appendEntry(const std::string& path, int64_t seconds, std::string message, size_t leftOut,
                 LogWriter::FileRules rules, bool masked) {
    const std::string folder = folderOf(path);
    // A folder that cannot be made shows as a failed open of the file below. Logs name the
    // person's files and devices: their folder is the owner's only.
    (void)folders::ensurePrivateFolder(folder);
    if (rules.freeSpaceRule && LogWriter::freeBytesAt(folder) <= LogWriter::kMinFreeBytes) {
        ::unlink(path.c_str());
        return;
    }
    if (!masked) message = log_masking::maskSecrets(message);
    LogWriter::appendCutMarker(message, leftOut);

    std::string entry = wall_time::localTextAt(seconds, "%Y-%m-%d %H:%M:%S") + "  ";
    const size_t frame = entry.size() + (rules.lineFeed ? 1 : 0);
    LogWriter::cutToLimit(message, static_cast<size_t>(LogWriter::kSizeCap) - frame);
    entry += message;
    if (rules.lineFeed) entry.push_back('\n');

    startOverIfFull(path, static_cast<int64_t>(entry.size()));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 077) != 0)
        ::fchmod(fd.get(), st.st_mode & 0700);
    writeAll(fd.get(), entry);
}

}  // namespace

LogWriter& LogWriter::shared() {
    // Never destroyed: threads may log until the very end. A normal exit writes what is pending.
    static LogWriter* writer = [] {
        auto* made = new LogWriter();
        std::atexit([] { LogWriter::shared().flush(); });
        return made;
    }();
    return *writer;
}

LogWriter::LogWriter() : queue_("log writer") {}

void LogWriter::append(std::string path, std::string message, FileRules rules, bool alreadyMasked) {
    // Trimming here bounds what waits in the queue; the writer masks, marks the cut and fits the
    // entry's frame.
    const size_t leftOut = trimToFit(message, static_cast<size_t>(kSizeCap));
    const int64_t seconds = wall_time::nowSeconds();
    const size_t bytes = message.size() + path.size();
    enqueue(bytes, [this, bytes, seconds, leftOut, rules, alreadyMasked, path = std::move(path),
                    message = std::move(message)]() mutable {
        appendEntry(path, seconds, std::move(message), leftOut, rules, alreadyMasked);
        pendingBytes_.fetch_sub(bytes);
        reportDropped();
    });
}

void LogWriter::remove(std::string path) {
    enqueue(0, [path = std::move(path)] { ::unlink(path.c_str()); });
}

void LogWriter::applySizeCap(std::string path) {
    enqueue(0, [path = std::move(path)] { startOverIfFull(path, 0); });
}

void LogWriter::flush() {
    if (queue_.isCurrent()) return;
    queue_.sync([] {});
}

void LogWriter::enqueue(size_t bytes, dispatch::Task task) {
    if (bytes > 0) {
        const size_t before = pendingBytes_.fetch_add(bytes);
        if (before > 0 && before + bytes > kMaxPendingBytes) {
            pendingBytes_.fetch_sub(bytes);
            dropped_.fetch_add(1);
            return;
        }
    }
    queue_.async(std::move(task));
}

void LogWriter::reportDropped() {
    const uint64_t dropped = dropped_.exchange(0);
    if (dropped == 0) return;
    console::warning("log writer: " + std::to_string(dropped) +
                     " entries dropped while the disk was behind");
}

int64_t LogWriter::freeBytesAt(const std::string& path) {
    std::function<int64_t()> source;
    {
        std::lock_guard<std::mutex> lock(freeSpaceMutex());
        source = freeSpaceSource();
    }
    if (source) return source();
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.f_bsize) * static_cast<int64_t>(st.f_bavail);
}

void LogWriter::setFreeSpaceSourceForTesting(std::function<int64_t()> source) {
    shared().flush();
    std::lock_guard<std::mutex> lock(freeSpaceMutex());
    freeSpaceSource() = std::move(source);
}

size_t LogWriter::trimToFit(std::string& text, size_t limit) {
    if (text.size() <= limit) return 0;
    const size_t keep = keptBytes(text, limit);
    const size_t leftOut = text.size() - keep;
    text.resize(keep);
    return leftOut;
}

void LogWriter::appendCutMarker(std::string& text, size_t leftOut) {
    if (leftOut > 0) text += cutMarker(leftOut);
}

void LogWriter::cutToLimit(std::string& text, size_t limit) {
    appendCutMarker(text, trimToFit(text, limit));
}
