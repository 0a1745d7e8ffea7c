// Which machines the web views draw on without GPU acceleration.
#include "support/TestSupport.h"
#include "web_desktop/ZMWebViewDrawing.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Each case lays out a small folder of device names and passes it to softwareOnly() with the value
// of a software request. The answer is false only where a name like "renderD128" is present and
// the request is absent, empty or "0".
TEST(WebViewDrawing, OnlyARenderNodeWithoutASoftwareRequestKeepsAcceleration) {
    const std::string root = testing_support::sandboxRoot() + "/dri";
    struct Case {
        const char* name;
        std::vector<std::string> nodes;  // files in the folder; none: the folder is missing
        const char* alwaysSoftware;
        bool software;
    };
    const std::vector<Case> cases = {
        {"no folder", {}, nullptr, true},
        {"empty folder", {""}, nullptr, true},
        {"a display card but no render node", {"card0", "by-path"}, nullptr, true},
        {"names that only begin like a render node",
         {"renderD", "renderDx1", "xrenderD128"},
         nullptr,
         true},
        {"a render node", {"card0", "renderD128"}, nullptr, false},
        {"a render node, software GL asked for", {"renderD128"}, "1", true},
        {"a render node, software GL turned off", {"renderD128"}, "0", false},
        {"a render node, software GL set empty", {"renderD128"}, "", false},
        {"no render node, software GL turned off", {"card0"}, "0", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Numbered folders keep one case's files out of the next.
        const std::string folder = root + "/" + std::to_string(n++);
        // The folder is created inside the loop, so a case without nodes leaves it missing. The
        // single empty name creates it and writes no file.
        for (const std::string& node : c.nodes) {
            std::filesystem::create_directories(folder);
            if (!node.empty()) testing_support::writeFile(folder + "/" + node, "");
        }
        EXPECT_EQ(web_view_drawing::softwareOnly(folder, c.alwaysSoftware), c.software) << c.name;
    }
}

}  // namespace
