// The desktop page's commands for the program's settings and its window: open an address (6),
// the cache folder (20, 21), start at login (22, 23), the version (26), closing the main window
// quits (64, 65), the main window's full screen, close and minimise (54), its zoom (55, 56),
// feedback and its media (50, 57 to 62) and the application update (103 to 105).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

class MainJsInterface;

class MainJsSettingsCommands {
  public:
    using json = nlohmann::ordered_json;

    MainJsSettingsCommands() = delete;

    static void install(MainJsInterface& native);

    // The zoom factor command 55 applies for the page's "factor": a positive number held within
    // the zoom range, anything else 1.0.
    static double zoomFactorOf(const json* factor);
    // The text form of the feedback type the page sent (command 62): a text as it is, other
    // values as JSON, a missing one as "(null)".
    static std::string feedbackTypeText(const json* type);
};
