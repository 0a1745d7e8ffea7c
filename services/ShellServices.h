// What the services need of the desktop shell: the embedded server's port and the windows that
// sheets and panels attach to, and the window switches that page commands ask for.
//
// The desktop shell implements this and installs it with ZMFunctionTools::setShellServices; until
// then (and in tests without a shell) the service object has none and treats the shell as absent.
// Window handles are opaque here (the shell's GtkWindow*): code outside the ui/ folders passes
// them on and never looks inside.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ShellServices {
  public:
    using json = nlohmann::ordered_json;
    using WindowHandle = void*;

    virtual ~ShellServices() = default;

    // Port of the embedded HTTP server on 127.0.0.1; 0 when it is not running.
    virtual uint16_t httpServerPort() const = 0;

    // The main window, parent of sheets and panels; made on first use.
    virtual WindowHandle mainWindow() = 0;
    // The feedback window while one is open, else nullptr.
    virtual WindowHandle feedbackWindow() = 0;
    // The photo-preview window while one is open, else nullptr.
    virtual WindowHandle photoBrowserWindow() { return nullptr; }

    // Switches the window type: 1 login, 2 desktop after a login, 3 login again, 4 desktop again.
    virtual void showWindowWithType(uint64_t type) = 0;

    // Brings the login-guide window to the front and makes it key (made on its first use).
    virtual void showLoginGuideWindow() {}
    // Closes the photo-preview window when one is open.
    virtual void closePhotoBrowserWindow() = 0;
    // Closes the feedback window when one is open.
    virtual void closeFeedbackWindow() = 0;
    virtual bool feedbackWindowHasOpen() const = 0;
    // Given nothing, closes the camera-monitor window; given a camera description, closes it only
    // when it shows the camera with that "id".
    virtual void cameraHasDelelted(const std::optional<json>& camera) = 0;

    // --- Player windows -----------------------------------------------------------------------
    // File viewing registers the video ("movie") and music windows while they are open; a player
    // forgets its entry (nullptr) when its window closes. The shell never makes them; a window
    // switch closes the registered ones.
    enum class PlayerWindowKind { Movie, Music };
    virtual void setPlayerWindow(PlayerWindowKind kind, WindowHandle window) {
        (void)kind;
        (void)window;
    }
    virtual WindowHandle playerWindow(PlayerWindowKind kind) {
        (void)kind;
        return nullptr;
    }

    // --- Photo-preview window -----------------------------------------------------------------
    // Hands the photo page the pictures to show (each {"path", "is_local_file", "disk_path",
    // "name"} with the page's own members), brings its window to the front and, when its page is
    // ready, makes the page read the list again. A shell without a photo page ignores it.
    virtual void showPhotoBrowserWithFileList(const json& fileList) { (void)fileList; }

    // --- The main window, as the desktop page controls it ---------------------------------------
    enum class MainWindowControl {
        EnterFullScreen,  // when it is not in full screen
        LeaveFullScreen,  // when it is in full screen
        Close,            // what follows is the window's own business (closing may quit)
        Miniaturize,
    };
    virtual void controlMainWindow(MainWindowControl control) { (void)control; }
    // The desktop page's zoom factor changed: the main window and its page follow it.
    virtual void changeMainWindowZoomFactor(double factor) { (void)factor; }
    // Ends the program at once, without the shutdown steps (the desktop page's quit, once the
    // transfer module is down).
    virtual void exitWithoutShutdownSteps() {}

    // --- Page windows the desktop page opens ----------------------------------------------------
    // Brings the camera-monitor window to the front (made on first use) showing the camera of
    // `camera`; an open window gets the new description.
    virtual void showCameraWindowWithInfo(const json& camera) { (void)camera; }
    // Brings the cloud-binding window to the front (made on first use).
    virtual void showBindCloudAccountWindow() {}
    // Closes the cloud-binding window when one is open.
    virtual void closeBindCloudAccountWindow() {}

    // --- The feedback window ------------------------------------------------------------------
    // Brings the feedback window to the front and makes it key (made on its first use).
    virtual void showFeedbackWindow() {}

    // --- The desktop page, as the other pages reach it -------------------------------------
    // Hands a cloud bind token to the desktop page (when the main window shows it).
    virtual void bindTokenGetSuccess(const std::string& token) { (void)token; }
    // Asks the desktop page to show a device folder ("1" for the secret space).
    virtual void openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) {
        (void)path;
        (void)isSecret;
    }

    // --- Open panels ------------------------------------------------------------------------
    struct OpenPanelOptions {
        std::string directory;  // the folder it starts in
        bool allowsMultipleSelection = false;
        bool canChooseFiles = true;
        bool canChooseDirectories = false;
        bool canCreateDirectories = false;
        // MIME types a chosen file may have; empty: any.
        std::vector<std::string> allowedContentTypes;
        std::string prompt;  // title of the confirming button
        std::string title;   // what the chooser is for, as its window's title
        // Whether the application menu offers Select All while the panel is open.
        bool offersSelectAll = true;
    };
    // The chosen paths (a chosen item without a local path as ""), or nothing when cancelled.
    using OpenPanelCompletion =
        std::function<void(const std::optional<std::vector<std::string>>& paths)>;
    // Runs an open panel attached to `parent` (on the main thread); `done` runs once, on the main
    // thread. A shell without panels reports a cancel.
    virtual void runOpenPanel(WindowHandle parent, const OpenPanelOptions& options,
                              OpenPanelCompletion done) {
        (void)parent;
        (void)options;
        if (done) done(std::nullopt);
    }
};
