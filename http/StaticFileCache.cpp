/*
 * Answers what a path's status is and what a small file's bytes are, with as few disk calls as it
 * can. The result of status() is passed on to contents(), which compares it with the status stored
 * beside the kept bytes to tell whether they still belong to the file on disk. Kept contents sit
 * in a map whose entries point into a recency list, and cachedBytes_ holds their total size. These
 * three change together, so removal goes through forgetContents().
 */
#include "http/StaticFileCache.h"

#include "platform/UniqueFd.h"

#include "platform/Dispatch.h"
#include "platform/GObjectRef.h"
#include "platform/UniqueFd.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace {

// Yields Regular, Directory or Other, but not Missing: that kind comes from a default Status when
// the stat call fails. The callers use stat and fstat, which follow symbolic links, so a link to a
// regular file counts as Regular.
StaticFileCache::Status statusFrom(const struct stat& info) {
    StaticFileCache::Status status;
    if (S_ISREG(info.st_mode)) {
        status.kind = StaticFileCache::Kind::Regular;
    } else if (S_ISDIR(info.st_mode)) {
        status.kind = StaticFileCache::Kind::Directory;
    } else {
        status.kind = StaticFileCache::Kind::Other;
    }
    status.size = static_cast<uint64_t>(info.st_size);
    status.modifiedSeconds = info.st_mtim.tv_sec;
    status.modifiedNanoseconds = info.st_mtim.tv_nsec;
    status.inode = info.st_ino;
    status.device = info.st_dev;
    return status;
}

// Reads the whole regular file; nothing when it cannot be read, is no longer a regular file or
// has grown past the limit since it was looked up.
std::shared_ptr<StaticFileCache::Contents> readWhole(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat info {};
    // Checks the open descriptor, not the path, so the status and the bytes describe one file even
    // if the path is replaced meanwhile. The size limit also bounds the allocation below.
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > StaticFileCache::kMaxCachedFileBytes) {
        return nullptr;
    }
    size_t size = static_cast<size_t>(info.st_size);
    // g_malloc(0) returns null, so an empty file still asks for one byte. The buffer must come
    // from g_malloc because the GBytes made below frees it with g_free.
    GCharPtr buffer(static_cast<char*>(g_malloc(size > 0 ? size : 1)));
    size_t got = 0;
    // A read may return less than asked for, and a file that shrank ends early: with 1000 bytes
    // expected and 600 read, the loop stops and the size check below gives up.
    while (got < size) {
        ssize_t n = read(fd.get(), buffer.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    fd.reset();
    if (got != size) return nullptr;
    auto contents = std::make_shared<StaticFileCache::Contents>();
    contents->status = statusFrom(info);
    contents->bytes.reset(g_bytes_new_take(buffer.release(), size));
    contents->entityTag = contents->status.entityTag();
    contents->lastModified = StaticFileCache::httpDate(contents->status.modifiedSeconds);
    return contents;
}

}  // namespace

// Nanoseconds reveal a rewrite of equal length within one second; inode and device reveal another
// file moved into place with the same size and time.
bool StaticFileCache::Status::sameFileAs(const Status& other) const {
    return kind == other.kind && size == other.size && modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds && inode == other.inode &&
           device == other.device;
}

// Inode 26, size 4096 and a time of 1 s and 5 ns give "1a-1000-3b9aca05", quotes included. Three
// 64-bit hex numbers, two dashes, two quotes and the final null need at most 53 characters, so the
// buffer suffices.
std::string StaticFileCache::Status::entityTag() const {
    char text[80];
    std::snprintf(text, sizeof text, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64 "\"",
                  static_cast<uint64_t>(inode), size,
                  static_cast<uint64_t>(modifiedSeconds) * uint64_t{1000000000} +
                      static_cast<uint64_t>(modifiedNanoseconds));
    return text;
}

// Any stat failure gives Missing, a denied directory as much as an absent file.
StaticFileCache::Status StaticFileCache::lookUp(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? statusFrom(info) : Status{};
}

StaticFileCache::Status StaticFileCache::lookUp(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? statusFrom(info) : Status{};
}

// Empty when the time lies outside what GDateTime can represent; StaticFileReply then leaves out
// Last-Modified.
std::string StaticFileCache::httpDate(int64_t seconds) {
    GDateTimeRef time(g_date_time_new_from_unix_utc(seconds));
    if (!time) return {};
    return takeChars(soup_date_time_to_string(time.get(), SOUP_DATE_HTTP));
}

StaticFileCache::Status StaticFileCache::status(const std::string& path) {
    double now = dispatch::clock().now();
    auto found = statuses_.find(path);
    // An entry checked at 100.0 serves until just before 101.0. The second condition covers a
    // clock set back: at 99.0 the age is negative, and without it the entry would stay in use
    // until the clock caught up.
    if (found != statuses_.end() && now - found->second.checkedAt < kStatusLifetimeSeconds &&
        now >= found->second.checkedAt) {
        return found->second.status;
    }
    ++statCalls_;
    Status status = lookUp(path);
    // Only a new path can trigger the clearing; refreshing a known one doesn't make the map grow.
    // Missing results are stored too.
    if (found == statuses_.end() && statuses_.size() >= kMaxStatusEntries) statuses_.clear();
    statuses_[path] = StatusEntry{status, now};
    return status;
}

std::shared_ptr<const StaticFileCache::Contents> StaticFileCache::contents(const std::string& path,
                                                                           const Status& current) {
    auto found = contents_.find(path);
    if (found != contents_.end()) {
        if (found->second.contents->status.sameFileAs(current)) {
            // Splicing moves the list node without invalidating iterators, so the entry's `recent`
            // stays correct.
            recentlyUsed_.splice(recentlyUsed_.begin(), recentlyUsed_, found->second.recent);
            return found->second.contents;
        }
        // Stale bytes go even if the file can't be kept again. This also guarantees that the
        // insertion below finds no older entry, which would leave a second list node for the same
        // path.
        forgetContents(found);
    }
    if (current.kind != Kind::Regular || current.size > kMaxCachedFileBytes) return nullptr;

    ++fileReads_;
    std::shared_ptr<const Contents> read = readWhole(path);
    // The file changed between the look-up and the read: send what was read, keep nothing.
    if (!read || !read->status.sameFileAs(current)) return read;

    size_t size = static_cast<size_t>(read->status.size);
    // With 64 MiB kept, a 1 MiB file evicts from the back until at most 63 MiB remain. Replies
    // still holding an evicted file's shared pointer keep its bytes alive.
    while (cachedBytes_ + size > kMaxCachedBytes && !recentlyUsed_.empty()) {
        forgetContents(contents_.find(recentlyUsed_.back()));
    }
    recentlyUsed_.push_front(path);
    contents_[path] = ContentsEntry{read, recentlyUsed_.begin()};
    cachedBytes_ += size;
    return read;
}

// The map entry is erased last, because the size and the list position are both read from it.
void StaticFileCache::forgetContents(
    std::unordered_map<std::string, ContentsEntry>::iterator found) {
    cachedBytes_ -= static_cast<size_t>(found->second.contents->status.size);
    recentlyUsed_.erase(found->second.recent);
    contents_.erase(found);
}
