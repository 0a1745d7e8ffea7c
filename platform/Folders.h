// Per-user folders of the program, mapped to the XDG base directories.
//
// Read from the environment on every call (tests point HOME and the XDG variables into a sandbox).
#pragma once

#include <string>

namespace folders {

// $XDG_DATA_HOME (default ~/.local/share).
std::string userDataHome();
// $XDG_CONFIG_HOME (default ~/.config).
std::string userConfigHome();
// $XDG_CACHE_HOME (default ~/.cache).
std::string userCacheHome();
// The user's Downloads folder (XDG user dirs, ~/Downloads when unset).
std::string userDownloads();
// The user's home folder.
std::string home();

// Creates the folder and any missing parents; true when it exists afterwards.
[[nodiscard]] bool ensureFolder(const std::string& path);
// Whether files can be saved in the folder: it is made when missing and a probe file is created
// in it and removed again. A folder made here that cannot hold a file is removed again, so a
// refused choice leaves nothing behind.
[[nodiscard]] bool canSaveFilesIn(const std::string& path);

// As ensureFolder(), for a folder of the program's own that holds personal data (preferences,
// the task list, logs, the keychain file): only its owner may enter it (0700), also when an
// earlier run made it open to others. Missing parents are made as ensureFolder() makes them.
[[nodiscard]] bool ensurePrivateFolder(const std::string& path);

}  // namespace folders
