// Where the program's resources lie: the web bundle, interface files and localisation tables.
//
// The folder named by the environment variable ORVALLE_RESOURCES_DIR wins (installed builds and
// tests set it); otherwise the source tree's "resources" folder that the build was made from.
// Read from the environment on every call.
#pragma once

#include <string>

namespace resources {

// The resources folder, without a trailing slash.
std::string rootPath();

// `relative` (such as "webProduct" or "locale/Base.lproj") inside the resources folder.
std::string pathFor(const std::string& relative);

}  // namespace resources
