// The application delegate: start-up and shutdown, the application menu, the key-down monitor,
// the registry of window controllers with the window-type switch, and reopening on activation.
//
// It is also the program's ShellServices: the services reach the server port, the main window
// and the window switches through it. Everything runs on the main thread; the system and toolkit
// work goes through a ShellPlatform.
#pragma once

#include "services/ShellServices.h"
#include "shell/ShellPlatform.h"
#include "shell/ShellWindowController.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class AppDelegate : public ShellServices, public std::enable_shared_from_this<AppDelegate> {
  public:
    // Entries made from the interface files, in the registry's order.
    enum class Entry { Login, Main, Photo, Camera, About, Feedback, LoginGuide, BindCloudAccount };
    static constexpr size_t kEntryCount = 8;

    struct EntryInfo {
        const char* storyboard;
        const char* identifier;
    };
    static EntryInfo entryInfo(Entry entry);

    // A key press as the key monitor sees it: GDK key value, whether Control is held (whatever
    // else is) and the window that has the focus.
    struct KeyPress {
        uint32_t keyval = 0;
        bool control = false;
        WindowHandle window = nullptr;
    };
    // GDK key values the monitor knows.
    static constexpr uint32_t kKeyQ = 0x071, kKeyShiftQ = 0x051;
    static constexpr uint32_t kKeyR = 0x072, kKeyShiftR = 0x052;
    static constexpr uint32_t kKeyEscape = 0xff1b;

    explicit AppDelegate(std::shared_ptr<ShellPlatform> platform);
    ~AppDelegate() override;

    // --- Start-up, shutdown, menu, keys ---------------------------------------------------------
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void showDefaultMenu();
    void showSelectedAllMenu();
    void showAboutUsAction();
    // True when the key was consumed (it must then not reach the page).
    bool handleKeyDown(const KeyPress& key);
    // Activation of the running program (a second launch): brings back the current type's window.
    bool applicationShouldHandleReopen();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

    // --- Registry -----------------------------------------------------------------------------
    // The held entry, made first when missing. Making an entry does not show its window.
    std::shared_ptr<ShellWindowController> controller(Entry entry);
    // The held entry or nothing; never makes one.
    std::shared_ptr<ShellWindowController> heldController(Entry entry) const;
    void setController(Entry entry, std::shared_ptr<ShellWindowController> controller);

    std::shared_ptr<ShellWindowController> loginWindowController() {
        return controller(Entry::Login);
    }
    std::shared_ptr<ShellWindowController> mainWindowController() {
        return controller(Entry::Main);
    }
    std::shared_ptr<ShellWindowController> aboutAppWindowController() {
        return controller(Entry::About);
    }

    void showWindowWithType(uint64_t type) override;
    void cleanOtherWindow();
    uint64_t currentWindowType() const { return currentWindowType_; }
    bool canReopenLoginWindow() const { return canReopenLoginWindow_; }
    bool hadShowCameraWindow() const;

    // --- ShellServices ------------------------------------------------------------------------
    uint16_t httpServerPort() const override;
    WindowHandle mainWindow() override;
    WindowHandle feedbackWindow() override;
    WindowHandle photoBrowserWindow() override;
    void showLoginGuideWindow() override;
    void closePhotoBrowserWindow() override;
    void closeFeedbackWindow() override;
    bool feedbackWindowHasOpen() const override;
    void cameraHasDelelted(const std::optional<json>& camera) override;
    void controlMainWindow(MainWindowControl control) override;
    void changeMainWindowZoomFactor(double factor) override;
    void exitWithoutShutdownSteps() override;
    void showCameraWindowWithInfo(const json& camera) override;
    void showBindCloudAccountWindow() override;
    void closeBindCloudAccountWindow() override;
    void showFeedbackWindow() override;
    void showPhotoBrowserWithFileList(const json& fileList) override;
    void bindTokenGetSuccess(const std::string& token) override;
    void openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) override;
    void setPlayerWindow(PlayerWindowKind kind, WindowHandle window) override;
    WindowHandle playerWindow(PlayerWindowKind kind) override;
    void runOpenPanel(WindowHandle parent, const OpenPanelOptions& options,
                      OpenPanelCompletion done) override;

    bool keyMonitorInstalled() const { return eventMonitorInstalled_; }
    // The login window that stays on screen until the main window shows (none otherwise).
    const std::shared_ptr<ShellWindowController>& leavingLoginWindow() const {
        return leavingLoginWindow_;
    }

  private:
    std::vector<ShellMenuItem> aboutAndQuitItems() const;
    // A held window closed (the main window: only when the user closed it).
    void windowClosed(Entry entry, const std::weak_ptr<ShellWindowController>& which);
    void closeDetachAndForget(Entry entry);
    // The held entry, or a new one whose page is loaded; `prepare` (when given) runs on it
    // first, so that what the page reads is in place before it loads. Then its window comes to
    // the front.
    std::shared_ptr<ShellWindowController> showPageWindow(
        Entry entry, const std::function<void(ShellWindowController&)>& prepare = nullptr);
    // The person closed the last window, and the program runs on: say so (once per run).
    void tellThatItKeepsRunning();
    void closeLeavingLoginWindow();

    std::shared_ptr<ShellPlatform> platform_;
    std::array<std::shared_ptr<ShellWindowController>, kEntryCount> entries_;
    WindowHandle musicWindow_ = nullptr;
    WindowHandle movieWindow_ = nullptr;
    uint64_t currentWindowType_ = 0;
    bool canReopenLoginWindow_ = false;
    bool eventMonitorInstalled_ = false;
    bool keepsRunningNotified_ = false;
    // The login window a switch to the desktop forgot, kept on screen until the main window shows.
    std::shared_ptr<ShellWindowController> leavingLoginWindow_;
};
