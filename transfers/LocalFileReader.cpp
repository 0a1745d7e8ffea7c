/*
 * Loads a file into memory under a size limit and reports Ok, Unreadable or TooLarge.
 * readSmallFile checks the path on the calling thread, then has readWhole do the reading in the
 * background; either way the result comes back through dispatch::main. readWhole repeats the
 * checks on its open descriptor, because the path may name another file by then.
 */
#include "transfers/LocalFileReader.h"

#include "platform/Dispatch.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace local_file {

ReadStatus checkSize(const std::string& path, int64_t maxBytes) {
    struct stat info {};
    // stat follows links, so a link to a regular file passes; folders, pipes and devices do not.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ReadStatus::Unreadable;
    if (info.st_size > maxBytes) return ReadStatus::TooLarge;
    return ReadStatus::Ok;
}

ReadResult readWhole(const std::string& path, int64_t maxBytes) {
    ReadResult result;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return result;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return result;
    if (info.st_size > maxBytes) {
        result.status = ReadStatus::TooLarge;
        return result;
    }
    // An empty file skips the loop and ends as Ok with no bytes.
    result.bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < result.bytes.size()) {
        ssize_t got = ::read(fd.get(), result.bytes.data() + done, result.bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    // One more byte means the file grew while it was read: what was read is not the file.
    uint8_t extra = 0;
    // Sized at 10 bytes but now 12: done is 10, more is 1, and the result stays Unreadable. A
    // failed read here (-1) refuses it too.
    ssize_t more = done == result.bytes.size() ? ::read(fd.get(), &extra, 1) : 0;
    fd.reset();
    if (done != result.bytes.size() || more != 0) {
        result.bytes.clear();
        return result;
    }
    result.status = ReadStatus::Ok;
    return result;
}

void readSmallFile(const std::string& path, int64_t maxBytes,
                   std::function<void(ReadResult)> done) {
    // The size is known before any reading starts: a file past the limit is refused at once.
    ReadStatus status = checkSize(path, maxBytes);
    if (status != ReadStatus::Ok) {
        ReadResult result;
        result.status = status;
        dispatch::main([done, result = std::move(result)]() mutable { done(std::move(result)); });
        return;
    }
    dispatch::background([path, maxBytes, done] {
        // Shared, so copying the closure copies a pointer and not the file's bytes.
        auto result = std::make_shared<ReadResult>(readWhole(path, maxBytes));
        dispatch::main([done, result] { done(std::move(*result)); });
    });
}

}  // namespace local_file
