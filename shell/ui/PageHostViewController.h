// The content of a page window: a view with the toast (ZMBaseViewController) that hosts one page
// and answers the window switches' calls. ShellPageHost is the plain host of a route; the
// desktop page has its own (ZMWebViewController).
#pragma once

#include "shell/ui/ZMBaseViewController.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

class PageHostViewController : public ZMBaseViewController {
  public:
    // Kept until the page has finished or failed loading, then run once after the host's delay.
    virtual void setWebLoadFinishedBlock(std::function<void()> block) = 0;
    // Puts the web view in place (once) and loads the host's page.
    virtual void requestWebPage() = 0;
    virtual void reloadWebPage() = 0;
    // Height of the page's top band (from which the window moves, and where a double click
    // toggles the main window's size): 0 until the page's zoom is first applied.
    virtual double topBandHeight() const = 0;

    // --- What particular hosts take; the others ignore it ----------------------------------
    // The window entered or left full screen.
    virtual void windowEnterFullScreen() {}
    virtual void windowExistFullScreen() {}
    // The pictures the photo page shows.
    virtual void setReadFileList(const nlohmann::ordered_json& list) { (void)list; }
    // The camera the camera page shows.
    virtual void setCameraInfo(const std::optional<nlohmann::ordered_json>& info) { (void)info; }
    // The desktop page: a cloud bind token, a device folder to show.
    virtual void bindTokenGetSuccess(const std::string& token) { (void)token; }
    virtual void openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) {
        (void)path;
        (void)isSecret;
    }
};
