// Names from outside (a device, an account, a page) reduced to one harmless path component
// before they name anything on the local disk.
#pragma once

#include <string>

namespace path_component {

// `name` with every "/" and NUL replaced by "_", cut to at most 255 bytes (at a UTF-8 character
// boundary); "", "." and ".." become `placeholder`. The result never leaves the folder it is
// appended to.
std::string safe(const std::string& name, const std::string& placeholder = "_");

}  // namespace path_component
