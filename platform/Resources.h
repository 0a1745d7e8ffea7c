// Where the program's resources lie: the web bundle, interface files and localisation tables.
//
// In this order: the folder named by the environment variable ORVALLE_RESOURCES_DIR (tests set
// it); the installed resources beside the program, "<prefix>/share/orvalle" for a program in
// "<prefix>/bin" (wherever the prefix was installed or moved to); and, for a program run from its
// build folder only, the source tree's "resources" folder that the build was made from. An
// installed program never reads the source tree. The environment is read on every call.
#pragma once

#include <string>

namespace resources {

// The resources folder, without a trailing slash.
std::string rootPath();

// `relative` (such as "webProduct" or "locale/Base.lproj") inside the resources folder.
std::string pathFor(const std::string& relative);

}  // namespace resources
