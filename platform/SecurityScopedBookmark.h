// Remembered access to files and folders the user chose.
//
// The program may open a local path only when it lies inside its own folders or the user's
// Downloads folder (its "sandbox"), or while access to a chosen item that holds it is started. A
// bookmark records a chosen item (path, device and inode, kind, read-only flag) so access can be
// started again after a restart; resolving checks that the path still names the same item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bookmarks {

using Data = std::vector<uint8_t>;

struct Resolved {
    std::string path;
    bool readOnly = false;
    bool isFolder = false;
};

// Bookmark data for an existing item; nothing when the path does not exist (errorText says why).
// Full access (`readOnly` false) is refused for an item this process may not write.
std::optional<Data> create(const std::string& path, bool readOnly,
                           std::string* errorText = nullptr);

// The item a bookmark names, when the data is well formed and the path still names the same file
// system object; nothing otherwise (errorText says why).
std::optional<Resolved> resolve(const Data& data, std::string* errorText = nullptr);

// Starts access to a resolved item (nested starts count); true on success.
[[nodiscard]] bool startAccessing(const Resolved& item);
// Ends one start of access to the item; the grant ends with the last one.
void stopAccessing(const Resolved& item);

// True when the program may open `path`: inside its sandbox folders or under an item whose access
// is started (`forWriting` also needs a grant that is not read-only).
bool isAccessAllowed(const std::string& path, bool forWriting = false);
// Tests that share one process end every grant, as a new process starts without any.
void forgetGrantsForTesting();

// The folders the program may always use: its data, cache and config folders and the user's
// Downloads folder.
std::vector<std::string> sandboxFolders();

// The absolute form of `path` with "." and ".." removed, the symbolic links of its existing part
// resolved and no trailing "/"; "" for an empty path.
std::string normalisedPath(const std::string& path);

// True when `path` is `folder` or lies below it (component-wise, after normalising "." and "..").
bool isSameOrBelow(const std::string& path, const std::string& folder);

}  // namespace bookmarks
