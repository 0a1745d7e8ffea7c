// Showing a file in the desktop's file manager: the file manager's own "show these items" call on
// the session bus (org.freedesktop.FileManager1.ShowItems), or, when no file manager answers it,
// the folder that holds the file opened with its default application (default_application).
#pragma once

#include <functional>
#include <string>

namespace file_manager {

// How the item ended up shown.
enum class Shown { Selected, FolderOpened, NotShown };

// Returns at once; `done` (optional) runs once on the main context.
void showItem(const std::string& path, std::function<void(Shown)> done = nullptr);

// The file: URI of an absolute local path ("" when it has none).
std::string fileUri(const std::string& path);

}  // namespace file_manager
