// Whole-file replacement that never leaves a half-written file behind.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace atomic_file {

// Writes `contents` to a temporary file beside `path`, syncs it, renames it over `path` and syncs
// the folder. Creates missing parent folders. False on any failure; `path` then keeps its old
// contents. `beforeRename` (tests only) may stop the write just before the rename by returning false.
bool write(const std::string& path, const std::string& contents, mode_t mode = 0600,
           const std::function<bool()>& beforeRename = {});

}  // namespace atomic_file
