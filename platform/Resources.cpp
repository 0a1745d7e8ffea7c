#include "platform/Resources.h"

#include <cstdlib>
#include <filesystem>

namespace resources {

namespace {

namespace fs = std::filesystem;

// What this process's program file says about where its resources are, found once.
struct Location {
    std::string installed;  // "<prefix>/share/orvalle" when it holds the web bundle
    std::string expected;   // where an installed program's resources should be
    bool inBuildTree = false;
};

const Location& location() {
    static const Location found = [] {
        Location location;
        std::error_code error;
        const fs::path program = fs::read_symlink("/proc/self/exe", error);
        if (error) return location;
        const fs::path prefix = program.parent_path().parent_path();
        const fs::path installed = (prefix / ORVALLE_INSTALL_RESOURCES_DIR).lexically_normal();
        location.expected = installed.string();
        if (fs::is_directory(installed / "webProduct", error)) location.installed = installed;
        const std::string build = fs::path(ORVALLE_BUILD_DIR).lexically_normal().string() + "/";
        location.inBuildTree = program.string().rfind(build, 0) == 0;
        return location;
    }();
    return found;
}

}  // namespace

std::string rootPath() {
    const char* value = std::getenv("ORVALLE_RESOURCES_DIR");
    std::string root;
    if (value && value[0]) {
        root = value;
    } else if (!location().installed.empty()) {
        root = location().installed;
    } else if (location().inBuildTree || location().expected.empty()) {
        root = ORVALLE_SOURCE_RESOURCES_DIR;
    } else {
        // An installed program whose resources are missing: name where they should be.
        root = location().expected;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string pathFor(const std::string& relative) {
    if (relative.empty()) return rootPath();
    if (relative.front() == '/') return rootPath() + relative;
    return rootPath() + "/" + relative;
}

}  // namespace resources
