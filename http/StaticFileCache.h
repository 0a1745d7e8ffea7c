// What a static file server knows about its files between requests: each path's status (kind,
// size, modification time), looked up at most once a second, and the contents of small files,
// kept in memory after their first read and dropped when the file changes.
//
// One cache belongs to one server thread: it has no lock and must be used on that thread only.
#pragma once

#include "platform/GObjectRef.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

class StaticFileCache {
  public:
    // Files up to this size are kept in memory; larger ones are streamed from the disk.
    static constexpr size_t kMaxCachedFileBytes = 1024 * 1024;
    // All kept contents together stay under this size (the least recently used go first).
    static constexpr size_t kMaxCachedBytes = 64 * 1024 * 1024;
    // Paths whose status is remembered; beyond it all are forgotten and looked up afresh.
    static constexpr size_t kMaxStatusEntries = 4096;
    // How long a looked-up status is trusted before the disk is asked again.
    static constexpr double kStatusLifetimeSeconds = 1.0;

    enum class Kind { Missing, Directory, Regular, Other };

    struct Status {
        Kind kind = Kind::Missing;
        uint64_t size = 0;
        int64_t modifiedSeconds = 0;
        int64_t modifiedNanoseconds = 0;
        ino_t inode = 0;
        dev_t device = 0;

        bool sameFileAs(const Status& other) const;
        // A validator that changes whenever the file does: "\"<inode>-<size>-<mtime>\"".
        std::string entityTag() const;
    };

    // A small file's contents as read; shared with replies still sending it.
    struct Contents {
        Status status;
        GBytesRef bytes;
        std::string entityTag;     // status.entityTag()
        std::string lastModified;  // httpDate(status.modifiedSeconds)
    };

    // The status of `path` from the disk, now (one stat call).
    static Status lookUp(const std::string& path);
    // The status of an open file (one fstat call).
    static Status lookUp(int fd);
    // Seconds since 1970 as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
    static std::string httpDate(int64_t seconds);

    // The status of `path`, from memory when it was looked up less than a second ago (by the
    // program's clock), else from the disk.
    Status status(const std::string& path);

    // The contents of the regular file at `path` whose status is `current` (just returned by
    // status()): from memory when they were read from the same file, else read now and kept.
    // Nothing for a file larger than kMaxCachedFileBytes or one that cannot be read (the caller
    // streams it then).
    std::shared_ptr<const Contents> contents(const std::string& path, const Status& current);

    // Statistics for tests and benchmarks.
    size_t statCalls() const { return statCalls_; }
    size_t fileReads() const { return fileReads_; }
    size_t cachedBytes() const { return cachedBytes_; }

  private:
    struct StatusEntry {
        Status status;
        double checkedAt = 0;
    };
    struct ContentsEntry {
        std::shared_ptr<const Contents> contents;
        std::list<std::string>::iterator recent;
    };

    void forgetContents(std::unordered_map<std::string, ContentsEntry>::iterator found);

    std::unordered_map<std::string, StatusEntry> statuses_;
    std::unordered_map<std::string, ContentsEntry> contents_;
    std::list<std::string> recentlyUsed_;  // front: most recent
    size_t cachedBytes_ = 0;
    size_t statCalls_ = 0;
    size_t fileReads_ = 0;
};
