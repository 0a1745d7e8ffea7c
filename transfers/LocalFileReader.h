// Reading a small local file the user picked (a wallpaper, a feedback picture or video) into
// memory: its size is checked before anything is read, and the reading runs off the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace local_file {

enum class ReadStatus { Ok, Unreadable, TooLarge };

struct ReadResult {
    ReadStatus status = ReadStatus::Unreadable;
    std::vector<uint8_t> bytes;
};

// Checks that `path` is a regular file of at most `maxBytes` (without reading it); none of a
// larger file is read.
ReadStatus checkSize(const std::string& path, int64_t maxBytes);

// Reads the whole file. Synchronous; the size is checked first, and a file that grows past the
// size it had is unreadable.
ReadResult readWhole(const std::string& path, int64_t maxBytes);

// readWhole on a background thread; `done` runs on the main context.
void readSmallFile(const std::string& path, int64_t maxBytes, std::function<void(ReadResult)> done);

}  // namespace local_file
