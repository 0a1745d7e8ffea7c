// Whole-file replacement that never leaves a half-written file behind.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace atomic_file {

// Writes `contents` to a temporary file beside `path`, syncs it, renames it over `path` and syncs
// the folder. Creates missing parent folders. False on any failure; `path` then keeps its old
// contents. `beforeRename` (tests only) may stop the write just before the rename by returning
// false.
[[nodiscard]] bool write(const std::string& path, const std::string& contents, mode_t mode = 0600,
                         const std::function<bool()>& beforeRename = {});

// The same replacement without the syncs, for caches: readers still never see a half-written
// file, but after a system crash `path` may be missing or empty, so a reader takes an empty file
// for a missing one and makes its contents again.
[[nodiscard]] bool writeUnsynced(const std::string& path, const std::string& contents,
                                 mode_t mode = 0600);

// Removes the temporary files that write() leaves beside `path` when the process ends in the middle
// of a write: regular files named exactly as `path` plus "." and six letters or digits. Nothing
// else in the folder is touched. Call it before anything of this process writes `path`. Returns
// the number of files removed.
size_t removeStaleTemporaries(const std::string& path);

// The whole contents of `path` when it is a regular file of at most `limit` bytes; none when it is
// missing, not a regular file, unreadable or larger (also when it grows past `limit` while being
// read). Nothing is read from a file that is already too large.
std::optional<std::vector<uint8_t>> readBounded(const std::string& path, int64_t limit);
std::optional<std::string> readTextBounded(const std::string& path, int64_t limit);

}  // namespace atomic_file
