// Writes the program's log files behind its callers: an entry is queued at once and a writer thread
// of its own masks it, applies the file rules and appends it, in the order the entries were
// queued. Callers never wait on the disk; flush() waits for everything queued so far, and the
// process flushes on a normal exit.
//
// File rules, applied by the writer before each entry:
//  - free space: when the file system of the file's folder has kMinFreeBytes or less available,
//    the file is deleted and the entry is dropped (for files that ask for this rule);
//  - size cap: the file is started again when it is larger than kSizeCap or when the entry would
//    take it past kSizeCap; an entry longer than the cap on its own is cut, with a marker, so a
//    file never grows past the cap;
//  - files are created 0600 (an older file with wider rights is narrowed when next written); a
//    missing folder is created; every entry opens, appends to and closes its file, so no handle
//    stays open.
#pragma once

#include "platform/Dispatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class LogWriter {
  public:
    static constexpr int64_t kSizeCap = 10'485'760;              // 10 MiB
    static constexpr int64_t kMinFreeBytes = 300LL * 1'048'576;  // at or below: nothing is written
    // Entries queued but not yet written, in bytes: beyond this the writer has fallen far behind
    // the callers, and further entries are dropped (and counted on the console) until it catches
    // up.
    static constexpr size_t kMaxPendingBytes = 64 * 1'048'576;

    struct FileRules {
        bool lineFeed = true;       // a line feed after each entry
        bool freeSpaceRule = true;  // delete the file instead of writing when space is short
    };

    // The program's writer, made on first use; it lives until the process ends.
    static LogWriter& shared();

    // Queues one entry for the file at `path`: the local time of this call ("yyyy-MM-dd
    // HH:mm:ss"), two spaces, the masked message and, by the rules, a line feed. A message that the
    // caller has already masked is marked so, and is not masked twice.
    void append(std::string path, std::string message, FileRules rules, bool alreadyMasked = false);
    // Queues removing the file (after the entries queued before).
    void remove(std::string path);
    // Queues the size cap alone: the file is deleted when it is larger than kSizeCap.
    void applySizeCap(std::string path);
    // Waits until everything queued before this call is written. Does nothing on the writer thread.
    void flush();

    // Bytes available to an unprivileged user on the file system holding `path`; 0 on failure.
    static int64_t freeBytesAt(const std::string& path);
    // Tests replace the free-space measurement (nullptr restores the real one). Entries queued
    // before the call are written first, under the earlier measurement.
    static void setFreeSpaceSourceForTesting(std::function<int64_t()> source);

    // Cutting a text to a limit, with a marker at the end saying how many bytes were left out.
    // Masking comes between trimming and marking: a value cut in two is masked to the end of the
    // text, and the marker must not be taken for part of it.
    //
    // Trims `text` so that it and a marker fit in `limit` bytes (at a UTF-8 character boundary);
    // returns the number of bytes left out, 0 when the text fits and stays unchanged.
    static size_t trimToFit(std::string& text, size_t limit);
    // Appends the marker for `leftOut` bytes; nothing when it is 0.
    static void appendCutMarker(std::string& text, size_t leftOut);
    // Both at once, for a text that is already masked.
    static void cutToLimit(std::string& text, size_t limit);

  private:
    LogWriter();
    void enqueue(size_t bytes, dispatch::Task task);
    void reportDropped();

    dispatch::SerialQueue queue_;
    std::atomic<size_t> pendingBytes_{0};
    std::atomic<uint64_t> dropped_{0};
};
