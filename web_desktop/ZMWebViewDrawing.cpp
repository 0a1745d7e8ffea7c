/*
 * Decides whether the machine lacks a GPU to render on: the environment value is tested first,
 * then the device folder is searched, and one render node is enough to answer false.
 */
#include "web_desktop/ZMWebViewDrawing.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace web_view_drawing {

namespace {

bool isRenderNode(const std::string& name) {
    static constexpr const char kPrefix[] = "renderD";
    constexpr size_t prefix = sizeof(kPrefix) - 1;
    // "renderD128" passes; "renderD", "renderD12a" and "card0" do not.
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
    // A folder that cannot be opened sets error instead of throwing, so the loop does not run and
    // the answer is true.
    for (std::filesystem::directory_iterator it(driFolder, error), end; !error && it != end;
         it.increment(error)) {
        if (isRenderNode(it->path().filename().string())) return false;
    }
    return true;
}

bool softwareOnly() {
    // Kept for the whole process, so a later change of the variable has no effect.
    static const bool answer = softwareOnly("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
    return answer;
}

}  // namespace web_view_drawing
