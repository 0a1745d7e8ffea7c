// A file entry: a device file, a device address or a local file, typed by its extension.
#pragma once

#include <cstdint>
#include <string>

class ZMFileInfo {
  public:
    enum FileType : uint64_t {
        Movie = 1,
        Music = 2,
        Picture = 3,
        Document = 4,
        Archive = 5,
        Folder = 6,  // set by callers for directories; never returned by the lookup
        Other = 7,
    };

    // The type code of a file name or path by the extension tables; sets defaultCoverImgName.
    // Does not set fileType: the caller stores the result.
    uint64_t acquireFileTypeWithName(const std::string& nameOrPath);

    uint64_t size = 0;
    std::string name;
    std::string path;
    std::string original_path;
    int64_t bucketId = 0;
    uint64_t fileType = 0;
    std::string defaultCoverImgName;
    bool isDeviceSecretFile = false;
};
