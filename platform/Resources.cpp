#include "platform/Resources.h"

#include <cstdlib>

namespace resources {

std::string rootPath() {
    const char* value = std::getenv("ORVALLE_RESOURCES_DIR");
    std::string root = (value && value[0]) ? value : ORVALLE_SOURCE_RESOURCES_DIR;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string pathFor(const std::string& relative) {
    if (relative.empty()) return rootPath();
    if (relative.front() == '/') return rootPath() + relative;
    return rootPath() + "/" + relative;
}

}  // namespace resources
