// What the application delegate asks of the system and of the toolkit, one operation per step of
// its start-up and shutdown, plus the window and menu work it cannot do itself.
//
// SystemShellPlatform does the system steps for real (folders, preferences, login item, folder
// access, embedded server, transfer teardown, keep-awake); the toolkit layer adds the windows,
// menu and keys. Tests replace the whole of it to watch the order of the steps. Main thread only.
#pragma once

#include "services/ShellServices.h"
#include "shell/ShellWindowController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One item of the application menu.
struct ShellMenuItem {
    enum class Action { SelectAll, About, Quit, Separator };
    Action action = Action::Separator;
    std::string title;        // localised; empty for a separator
    std::string accelerator;  // GTK accelerator text ("<Control>q"), or empty
    bool operator==(const ShellMenuItem&) const = default;
};

class ShellPlatform {
  public:
    using WindowHandle = ShellServices::WindowHandle;
    virtual ~ShellPlatform() = default;

    // --- Start-up and shutdown steps ------------------------------------------------------------
    // The application data folder, made when missing.
    virtual std::string resolveDataFolder() = 0;
    virtual void consoleLog(const std::string& line) = 0;
    // A line that tells of a failure a person should see.
    virtual void consoleWarning(const std::string& line) { consoleLog(line); }
    // Registers the preferences' defaults (the auto-start flag off).
    virtual void registerDefaults() = 0;
    virtual bool autoStartApp() = 0;
    virtual void setLoginItemEnabled(bool enabled) = 0;
    virtual void installMenu(const std::vector<ShellMenuItem>& items) = 0;
    virtual void installKeyMonitor() = 0;
    virtual void removeKeyMonitor() = 0;
    virtual std::vector<std::string> historyDownloadPaths() = 0;
    virtual void accessDownloadFolders(const std::vector<std::string>& paths) = 0;
    virtual void stopDownloadFolderAccess(const std::vector<std::string>& paths) = 0;
    // The embedded server: its document root, a free local port, and starting it there. A false
    // start leaves `error` with the reason.
    virtual std::string httpDocumentRoot() = 0;
    virtual uint16_t findFreePort() = 0;
    virtual bool startHttpServer(const std::string& documentRoot, uint16_t port,
                                 std::string* error) = 0;
    // The running server's port; 0 when it is not running.
    virtual uint16_t httpServerPort() const = 0;
    virtual void clearWebsiteData() = 0;
    // Whether the separate login helper runs (there is none on this system: never).
    virtual bool loginHelperRunning() { return false; }
    virtual void postLoginHelperQuit() {}
    // Starts the transfer module's teardown; `done` runs when it has finished (not awaited).
    virtual void tearDownTransferModule(std::function<void()> done) = 0;
    virtual void releaseKeepAwake() = 0;

    // --- Application ----------------------------------------------------------------------------
    virtual void activateIgnoringOtherApps() = 0;
    // Whether the program quits once the desktop page has loaded (a smoke run of the demo).
    virtual bool quitAfterDesktopLoad() const { return false; }
    // Asks the application to quit through its normal shutdown.
    virtual void terminate() = 0;
    // Ends the process at once, without the shutdown steps.
    virtual void exitNow() = 0;
    // Tells the person, through the desktop's notifications, that the program runs on although its
    // window closed (with a Quit button, and bringing the window back when clicked).
    virtual void sendKeepsRunningNotification() {}
    // The window the person works in now (the one whose menu or keys were used); none when no
    // window of the program is active.
    virtual WindowHandle frontWindow() const { return nullptr; }

    // --- Windows ------------------------------------------------------------------------------
    // Makes the window controller `identifier` of the interface file `storyboard`. The controller
    // calls `closed` whenever its window closes, except the main window's close that the program
    // marked with setCloseByDeveloper (that one only clears the mark).
    virtual std::shared_ptr<ShellWindowController> instantiateController(
        const std::string& storyboard, const std::string& identifier,
        std::function<void()> closed) = 0;
    // Windows that others made (the player windows): the key monitor is put on them too.
    virtual void watchWindow(WindowHandle window) { (void)window; }
    virtual void closeWindow(WindowHandle window) = 0;
    virtual bool isWindowVisible(WindowHandle window) const = 0;
    virtual bool isWindowZoomed(WindowHandle window) const = 0;

    virtual void runOpenPanel(WindowHandle parent, const ShellServices::OpenPanelOptions& options,
                              ShellServices::OpenPanelCompletion done) {
        (void)parent;
        (void)options;
        if (done) done(std::nullopt);
    }
};
