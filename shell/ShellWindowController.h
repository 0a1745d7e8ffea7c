// One window controller held by the application delegate's registry: a window (opaque handle)
// and, for the page windows, the page host that is its content.
//
// The desktop shell's toolkit layer implements it; tests use fakes. Main thread only.
#pragma once

#include "services/ShellServices.h"

#include <functional>
#include <optional>
#include <string>

class ShellWindowController {
  public:
    using json = ShellServices::json;
    using WindowHandle = ShellServices::WindowHandle;

    virtual ~ShellWindowController() = default;

    virtual WindowHandle window() = 0;
    // Brings the window to the front and makes it key.
    virtual void showWindow() = 0;
    // Keeps the window above `parent` and places it over it (none: a window of its own).
    virtual void setTransientFor(WindowHandle parent) { (void)parent; }
    // Closes the window (its controller stays as long as someone holds it).
    virtual void close() = 0;
    // Lets go of the content view controller (its page host); a closed page window does this.
    virtual void detachContent() = 0;
    virtual bool isVisible() const = 0;
    // Maximized or fullscreen.
    virtual bool isZoomed() const = 0;

    // --- The page host of the content (login and desktop hosts; others ignore these) --------
    // Kept until the page has finished or failed loading, then run once after the host's delay.
    virtual void setWebLoadFinishedBlock(std::function<void()> block) { (void)block; }
    // Puts the web view in place (once) and loads the host's page.
    virtual void requestWebPage() {}
    virtual void reloadWebPage() {}

    // --- The main window ---------------------------------------------------------------------
    // Marks the next close as one made by the program: it neither quits nor tears anything down.
    virtual void setCloseByDeveloper(bool byDeveloper) { (void)byDeveloper; }

    // --- The main window, as the desktop page controls it ---------------------------------
    virtual bool isFullScreen() const { return false; }
    virtual void setFullScreen(bool fullScreen) { (void)fullScreen; }
    virtual void miniaturize() {}
    // The page's zoom factor: the window's page host follows it.
    virtual void changeZoomFactor(double factor) { (void)factor; }

    // --- The camera window: the description of the camera it shows -------------------------
    virtual std::optional<json> readCameraInfo() const { return std::nullopt; }
    virtual void setCameraInfo(std::optional<json> info) { (void)info; }

    // --- The photo window: the pictures it shows ({"path", "is_local_file", "disk_path",
    // "name"} each) -------------------------------------------------------------------------
    virtual void setReadFileList(const json& list) { (void)list; }

    // --- The main window: what the other pages ask of the desktop page ----------------------
    virtual void bindTokenGetSuccess(const std::string& token) { (void)token; }
    virtual void openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) {
        (void)path;
        (void)isSecret;
    }
};
