/*
 * Runs the start-up and shutdown steps, builds the application menu, answers monitored key presses
 * and gives the services the server port, window handles and the open panel. System work is handed
 * to platform_, so what this code decides is mainly the order of the calls. Start-up ends with the
 * switch to window type 1. Key handling and the window getters look only at held controllers,
 * except mainWindow(), which makes the main entry when it is missing. The player windows are plain
 * handles that setPlayerWindow() stores and Escape handling compares with the focused window.
 */
#include "shell/AppDelegate.h"

#include "platform/NotificationCenter.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMNotificationNames.h"

AppDelegate::AppDelegate(std::shared_ptr<ShellPlatform> platform)
    : platform_(std::move(platform)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    const std::string dataFolder = platform_->resolveDataFolder();
    platform_->consoleLog("data1___" + dataFolder);
    platform_->registerDefaults();
    platform_->setLoginItemEnabled(platform_->autoStartApp());
    showDefaultMenu();
    platform_->installKeyMonitor();
    // Lets applicationWillTerminate() remove the monitor only if it was installed, and only once.
    eventMonitorInstalled_ = true;
    platform_->accessDownloadFolders(platform_->historyDownloadPaths());

    const std::string documentRoot = platform_->httpDocumentRoot();
    platform_->consoleLog("Setting document root: " + documentRoot);
    std::string error;
    // A server that fails to start is only logged; start-up goes on to the login window. The port
    // logged on success is read back from the platform, as httpServerPort() does.
    if (platform_->startHttpServer(documentRoot, platform_->findFreePort(), &error)) {
        platform_->consoleLog("http server port: " + std::to_string(platform_->httpServerPort()));
    } else {
        platform_->consoleWarning("Error starting HTTP Server: " + error);
    }

    showWindowWithType(1);
    platform_->clearWebsiteData();
}

void AppDelegate::applicationWillTerminate() {
    if (platform_->loginHelperRunning()) platform_->postLoginHelperQuit();
    if (eventMonitorInstalled_) {
        platform_->removeKeyMonitor();
        eventMonitorInstalled_ = false;
    }
    platform_->stopDownloadFolderAccess(platform_->historyDownloadPaths());
    // The empty completion means nothing here waits for the teardown, whereas windowClosed() exits
    // the process from it.
    platform_->tearDownTransferModule([] {});
    platform_->releaseKeepAwake();
    // What is kept in memory until the end (the play records) is stored now.
    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
}

// Returned by value, so each caller owns its list and may move items out of it. Labels are looked
// up on each call.
std::vector<ShellMenuItem> AppDelegate::aboutAndQuitItems() const {
    const auto& tools = ZMFunctionTools::shareFunctionTools();
    using A = ShellMenuItem::Action;
    return {{A::About, tools.localizedStringFromKeyString("about_orvalle"), ""},
            {A::Separator, "", ""},
            {A::Quit, tools.localizedStringFromKeyString("exist_client"), "<Control>q"}};
}

void AppDelegate::showDefaultMenu() {
    platform_->installMenu(aboutAndQuitItems());
}

// Puts two items ahead of the three shared ones, so the menu has five: Select All, separator,
// About, separator, Quit.
void AppDelegate::showSelectedAllMenu() {
    const auto& tools = ZMFunctionTools::shareFunctionTools();
    using A = ShellMenuItem::Action;
    std::vector<ShellMenuItem> items = {
        {A::SelectAll, tools.localizedStringFromKeyString("file_select_all"), "<Control>a"},
        {A::Separator, "", ""}};
    for (auto& item : aboutAndQuitItems()) items.push_back(std::move(item));
    platform_->installMenu(items);
}

void AppDelegate::showAboutUsAction() {
    // Over the window whose menu opened it, not at a corner of the screen (asked before the
    // About window is first made: a new window comes to the front of the program's windows).
    WindowHandle parent = platform_->frontWindow();
    auto about = controller(Entry::About);
    // About may itself be the front window when it is asked for again; the comparison keeps it
    // from becoming its own parent.
    if (parent && parent != about->window()) about->setTransientFor(parent);
    about->showWindow();
    platform_->activateIgnoringOtherApps();
}

bool AppDelegate::handleKeyDown(const KeyPress& key) {
    if ((key.keyval == kKeyQ || key.keyval == kKeyShiftQ) && key.control) {
        platform_->terminate();
        return true;
    }
    if ((key.keyval == kKeyR || key.keyval == kKeyShiftR) && key.control) {
        // Only a held main window is reloaded; without one the key is not consumed and none is
        // made.
        auto main = heldController(Entry::Main);
        if (!main) return false;
        main->reloadWebPage();
        return true;
    }
    if (key.keyval != kKeyEscape || !key.window) return false;

    if (auto photo = heldController(Entry::Photo); photo && photo->window() == key.window) {
        // A picture shown full screen comes back to its window first; the next Escape closes it.
        if (photo->isVisible() && photo->isFullScreen()) {
            photo->setFullScreen(false);
        } else if (photo->isVisible()) {
            photo->close();
        }
        // Consumed even when the held picture window is hidden, so Escape there never reaches the
        // page.
        return true;
    }
    if (musicWindow_ && musicWindow_ == key.window) {
        if (platform_->isWindowVisible(musicWindow_)) platform_->closeWindow(musicWindow_);
        return true;
    }
    // Unlike the music window, a hidden or zoomed movie window does not consume Escape: the call
    // falls through to false and the key goes on to the page.
    if (movieWindow_ && movieWindow_ == key.window && platform_->isWindowVisible(movieWindow_) &&
        !platform_->isWindowZoomed(movieWindow_)) {
        platform_->closeWindow(movieWindow_);
        return true;
    }
    return false;
}

// --- ShellServices ------------------------------------------------------------------------------

uint16_t AppDelegate::httpServerPort() const {
    return platform_->httpServerPort();
}

ShellServices::WindowHandle AppDelegate::mainWindow() {
    return controller(Entry::Main)->window();
}

ShellServices::WindowHandle AppDelegate::feedbackWindow() {
    auto feedback = heldController(Entry::Feedback);
    return feedback ? feedback->window() : nullptr;
}

ShellServices::WindowHandle AppDelegate::photoBrowserWindow() {
    auto photo = heldController(Entry::Photo);
    return photo ? photo->window() : nullptr;
}

void AppDelegate::setPlayerWindow(PlayerWindowKind kind, WindowHandle window) {
    (kind == PlayerWindowKind::Movie ? movieWindow_ : musicWindow_) = window;
    // A null handle just clears the slot, so there is nothing to watch.
    if (window) platform_->watchWindow(window);
}

ShellServices::WindowHandle AppDelegate::playerWindow(PlayerWindowKind kind) {
    return kind == PlayerWindowKind::Movie ? movieWindow_ : musicWindow_;
}

void AppDelegate::runOpenPanel(WindowHandle parent, const OpenPanelOptions& options,
                               OpenPanelCompletion done) {
    // The menu offers Select All while such a panel is open, and its default items again once
    // it has answered.
    const bool selectAll = options.offersSelectAll;
    if (selectAll) showSelectedAllMenu();
    // The panel may answer after the delegate is gone; the menu step is then skipped, but the
    // caller's completion still runs.
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    platform_->runOpenPanel(parent, options,
                            [weakSelf, selectAll, done = std::move(done)](
                                const std::optional<std::vector<std::string>>& paths) {
                                if (auto self = weakSelf.lock(); self && selectAll) {
                                    self->showDefaultMenu();
                                }
                                // Runs after the menu is restored, so a completion that opens
                                // another panel with Select All keeps the menu that panel
                                // installs.
                                if (done) done(paths);
                            });
}
