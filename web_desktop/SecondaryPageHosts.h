// What the interface objects of the photo-preview and camera-monitor pages need of their hosts.
// The hosts (web_desktop/ui) implement these; the interface objects hold them weakly, so a window
// that closes while a command is under way leaves the object with nothing to call.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

// The photo-preview page's host: the picture list file viewing handed over, and its window.
class PhotoBrowserHost {
  public:
    using json = nlohmann::ordered_json;
    virtual ~PhotoBrowserHost() = default;

    // The pictures to show (each {"path", "is_local_file", "disk_path", "name"}); none while
    // file viewing has never handed a list over.
    virtual std::optional<json> readFileList() const = 0;

    // Between the window's entry into full screen and its exit.
    virtual bool isFullScreen() const = 0;
    virtual void toggleFullScreen() = 0;
    virtual void closeWindow() = 0;
    virtual bool isMiniaturized() const = 0;
    virtual void miniaturize() = 0;
};

// The camera-monitor page's host: the description of the camera it shows.
class CameraMonitorHost {
  public:
    using json = nlohmann::ordered_json;
    virtual ~CameraMonitorHost() = default;

    // The description the desktop page sent when it opened the window; none before.
    virtual std::optional<json> readCameraInfo() const = 0;
};
