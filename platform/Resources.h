// Where the program's resources lie: $ORVALLE_RESOURCES_DIR when set, else the source tree's
// "resources" folder that the build names.
#pragma once

#include <string>

namespace resources {

std::string resourcesFolder();
// The web bundle that the local gateway serves: "webProduct" under the resources folder.
std::string webProductFolder();

}  // namespace resources
