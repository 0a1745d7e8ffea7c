// One download: asks the device for the file's address, then fetches it with range requests into
// "<destination>.part", which a later run continues from its size; the finished file takes its
// final name only when its size matches, and never replaces a file that is already there.
#pragma once

#include "engine/transfer/TransferJobContext.h"

#include <string>

class TransferDownload {
  public:
    static constexpr const char* kPartSuffix = ".part";
    static constexpr const char* kAddressPath = "/gateway/api/v1/file/downloadUrls";

    static TransferOutcome run(TransferJobContext& job);

    // A free name for `name` in `folder`: the name itself, else "stem (n).ext", so that neither
    // it nor its ".part" exists yet.
    static std::string freeLocalPath(const std::string& folder, const std::string& name);
    // Moves `from` to `to` unless `to` exists (then false with errno EEXIST).
    static bool renameNoReplace(const std::string& from, const std::string& to);
};
