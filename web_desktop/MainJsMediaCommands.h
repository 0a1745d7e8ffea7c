// The desktop page's commands that open what the user selects: files for viewing (1), the videos
// of the movie wall with the player the device's media settings name (70), the choice and check
// of a player application (68, 69) and the camera-monitor window (76, 77).
#pragma once

#include <nlohmann/json.hpp>

class MainJsInterface;

class MainJsMediaCommands {
  public:
    using json = nlohmann::ordered_json;

    MainJsMediaCommands() = delete;

    // The device service that names the movie wall's player.
    static constexpr const char* kPlayerConfigService = "olm-media";
    static constexpr const char* kPlayerConfigRoute = "/olmcloud/v1/media/config/getPlayer";

    static void install(MainJsInterface& native);

    // The movie wall's list turned so that it starts at its first element whose "is_click" is
    // true; unchanged when none is, or when the first one is.
    static json rotatedToClicked(const json& list);
};
