// The local paths carried by a drop of files, for every drop target of the program's windows.
#pragma once

#include <glibmm/value.h>

#include <string>
#include <vector>

namespace DroppedFileList {

// The local paths of a dropped file list, in the order dropped; items without a local path
// (a remote location, say) are left out, and a value of another type gives none.
std::vector<std::string> pathsOfFileList(const Glib::ValueBase& value);

}  // namespace DroppedFileList
