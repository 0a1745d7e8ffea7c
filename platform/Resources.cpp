#include "platform/Resources.h"

#include <cstdlib>

namespace resources {

std::string resourcesFolder() {
    const char* configured = std::getenv("ORVALLE_RESOURCES_DIR");
    if (configured && *configured) return configured;
    return ORVALLE_SOURCE_RESOURCES_DIR;
}

std::string webProductFolder() { return resourcesFolder() + "/webProduct"; }

}  // namespace resources
