/*
 * Decides whether the machine has a GPU to render on and, if not, sets GSK_RENDERER and GDK_DEBUG
 * for this process. The decision functions take their inputs as arguments; softwareOnly() without
 * arguments and chooseWindowRenderer() feed them the real environment.
 */
#include "platform/SoftwareRendering.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace software_rendering {

namespace {

bool isRenderNode(const std::string& name) {
    static constexpr const char kPrefix[] = "renderD";
    constexpr size_t prefix = sizeof(kPrefix) - 1;
    // The bare prefix without a number is no render node, hence "<=".
    if (name.size() <= prefix || name.compare(0, prefix, kPrefix) != 0) return false;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

}  // namespace

bool softwareOnly(const std::string& driFolder, const char* alwaysSoftware) {
    if (alwaysSoftware && *alwaysSoftware && std::strcmp(alwaysSoftware, "0") != 0) return true;
    std::error_code error;
    // A folder that is missing or cannot be read sets the error and ends the loop, which counts as
    // having no render node.
    for (std::filesystem::directory_iterator it(driFolder, error), end; !error && it != end;
         it.increment(error)) {
        if (isRenderNode(it->path().filename().string())) return false;
    }
    return true;
}

bool softwareOnly() {
    static const bool answer = softwareOnly("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
    return answer;
}

const char* windowRendererFor(bool softwareOnly, const char* requested) {
    if (!softwareOnly || (requested && *requested)) return nullptr;
    return "cairo";
}

std::string gdkDebugWithoutGl(const char* current) {
    static constexpr const char kFlag[] = "gl-disable";
    if (!current || !*current) return kFlag;
    std::string flags = current;
    // Flags apart by commas, colons, semicolons or spaces, as GLib reads them.
    for (size_t at = 0; at <= flags.size();) {
        // For "a,gl-disable" the first round compares "a" and moves to index 2; the second finds
        // no separator, so min() ends the flag at 12, and the match returns the text unchanged.
        // Comparing whole flags keeps a longer name that contains this one from matching.
        const size_t end = std::min(flags.find_first_of(",:; ", at), flags.size());
        if (flags.compare(at, end - at, kFlag) == 0) return flags;
        at = end + 1;
    }
    return flags + "," + kFlag;
}

void chooseWindowRenderer() {
    // A second call finds GSK_RENDERER already set and changes nothing.
    if (const char* renderer = windowRendererFor(softwareOnly(), std::getenv("GSK_RENDERER"))) {
        setenv("GSK_RENDERER", renderer, 1);
        setenv("GDK_DEBUG", gdkDebugWithoutGl(std::getenv("GDK_DEBUG")).c_str(), 1);
    }
}

}  // namespace software_rendering
