// Which machines the windows and web views draw on without GPU acceleration.
#include "platform/SoftwareRendering.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// softwareOnly answers from two inputs: the device folder's file names and the value of a software
// request. A request can force software drawing on a machine with a render node, but turning it
// off cannot supply a node that is missing.
TEST(WebViewDrawing, OnlyARenderNodeWithoutASoftwareRequestKeepsAcceleration) {
    const std::string root = testing_support::sandboxRoot() + "/dri";
    struct Case {
        const char* name;
        std::vector<std::string> nodes;  // files in the folder; none: the folder is missing
        const char* alwaysSoftware;
        bool software;
    };
    // An empty list leaves the folder missing, while a list holding one empty name makes the
    // folder with nothing in it. A render node needs digits right after the prefix: renderD128
    // counts, renderD and renderDx1 do not.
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
        // A folder per case, such as dri/0 and dri/1, keeps one case's nodes from being seen by
        // the next.
        const std::string folder = root + "/" + std::to_string(n++);
        for (const std::string& node : c.nodes) {
            std::filesystem::create_directories(folder);
            if (!node.empty()) testing_support::writeFile(folder + "/" + node, "");
        }
        EXPECT_EQ(software_rendering::softwareOnly(folder, c.alwaysSoftware), c.software) << c.name;
    }
}

// A null result means the renderer setting is left alone. Any non-empty request wins, even gl on a
// machine without acceleration; an empty one counts as unset.
TEST(WindowRenderer, CairoOnlyWithoutAGpuAndWhenNothingWasAskedFor) {
    struct Case {
        bool softwareOnly;
        const char* requested;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {true, nullptr, "cairo"},  {true, "", "cairo"},       {true, "gl", nullptr},
        {false, nullptr, nullptr}, {false, "cairo", nullptr},
    };
    for (const Case& c : cases) {
        const char* chosen = software_rendering::windowRendererFor(c.softwareOnly, c.requested);
        // A null pointer cannot be made into a std::string, so both sides use a dash for no
        // choice.
        EXPECT_EQ(chosen ? std::string(chosen) : "-", c.expected ? std::string(c.expected) : "-")
            << c.softwareOnly << " " << (c.requested ? c.requested : "(unset)");
    }
}

TEST(WindowRenderer, GdkGlIsTurnedOffBesideTheFlagsAlreadySet) {
    struct Case {
        const char* current;
        const char* expected;
    };
    // Flags are compared whole: gl-disable-gles contains the text gl-disable but is another flag,
    // so the wanted one is still appended. A list that already has it, here after a colon, comes
    // back unchanged.
    const std::vector<Case> cases = {
        {nullptr, "gl-disable"},
        {"", "gl-disable"},
        {"events", "events,gl-disable"},
        {"events:gl-disable", "events:gl-disable"},
        {"gl-disable-gles", "gl-disable-gles,gl-disable"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(software_rendering::gdkDebugWithoutGl(c.current), c.expected)
            << (c.current ? c.current : "(unset)");
    }
}

}  // namespace
