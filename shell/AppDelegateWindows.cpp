// The application delegate's window registry, the window-type switch and reopening.
#include "services/ZMFunctionTools.h"
#include "shell/AppDelegate.h"

namespace {
constexpr const char* kLoginStoryboard = "Login_nim";
constexpr const char* kMainStoryboard = "Main";
}  // namespace

// Gives controller() the two names it needs to make an entry. With no default case, a compiler's
// switch warnings can point out an entry added without names; the empty pair covers values outside
// the enum.
AppDelegate::EntryInfo AppDelegate::entryInfo(Entry entry) {
    switch (entry) {
        case Entry::Login:
            return {kLoginStoryboard, "ZMLoginWindowController"};
        case Entry::Main:
            return {kMainStoryboard, "ZMWebWindowController"};
        case Entry::Photo:
            return {kMainStoryboard, "OVPhotoBrowserWindowController"};
        case Entry::Camera:
            return {kMainStoryboard, "OVCameraWindowController"};
        case Entry::About:
            return {kLoginStoryboard, "OVAboutAppWindowController"};
        case Entry::Feedback:
            return {kLoginStoryboard, "OVFeedbackWindowController"};
        case Entry::LoginGuide:
            return {kLoginStoryboard, "OVLoginGuideWindowController"};
        case Entry::BindCloudAccount:
            return {kMainStoryboard, "OVBindCloudAccountWindowController"};
    }
    return {"", ""};
}

std::shared_ptr<ShellWindowController> AppDelegate::controller(Entry entry) {
    // The enum value is the array index, so Entry::Photo uses entries_[2]. The entries and
    // kEntryCount must be changed together.
    auto& slot = entries_[static_cast<size_t>(entry)];
    if (!slot) {
        const EntryInfo info = entryInfo(entry);
        std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
        // The close callback is needed before the controller exists, so it shares a box that is
        // filled once instantiateController() has returned. The box holds a weak pointer, so the
        // callback does not keep its own controller alive. A close reported while the box is still
        // empty is ignored by windowClosed().
        auto made = std::make_shared<std::weak_ptr<ShellWindowController>>();
        slot = platform_->instantiateController(info.storyboard, info.identifier,
                                                [weakSelf, entry, made] {
                                                    if (auto self = weakSelf.lock()) {
                                                        self->windowClosed(entry, *made);
                                                    }
                                                });
        *made = slot;
    }
    return slot;
}

std::shared_ptr<ShellWindowController> AppDelegate::heldController(Entry entry) const {
    return entries_[static_cast<size_t>(entry)];
}

// Only replaces the held pointer; closing the window and detaching its content are left to the
// caller.
void AppDelegate::setController(Entry entry, std::shared_ptr<ShellWindowController> controller) {
    entries_[static_cast<size_t>(entry)] = std::move(controller);
}

void AppDelegate::windowClosed(Entry entry, const std::weak_ptr<ShellWindowController>& which) {
    // Comparing the controller, not just the entry, matters when a window has been replaced: a
    // late close from an old camera window must not clear the slot of the new one.
    auto closed = which.lock();
    // Windows the program closes are forgotten before they close; only a held one counts here.
    if (!closed || heldController(entry) != closed) return;
    switch (entry) {
        case Entry::Main:
            // Closed by hand: the program ends when the user asked closing it to quit.
            if (ZMFunctionTools::mainWindowCloseQuitApp()) {
                // The callback holds the platform itself, so the exit after the teardown does not
                // depend on the delegate still being alive.
                auto platform = platform_;
                platform_->tearDownTransferModule([platform] { platform->exitNow(); });
            } else {
                tellThatItKeepsRunning();
            }
            return;
        case Entry::Photo:
        case Entry::Camera:
        case Entry::Feedback:
        case Entry::LoginGuide:
        case Entry::BindCloudAccount:
            // With the slot empty, the next showPageWindow() makes a new controller and loads its
            // page. The local pointer keeps this one alive until its content is detached.
            setController(entry, nullptr);
            closed->detachContent();
            return;
        // The login entry stays held, so applicationShouldHandleReopen() can show the same window
        // again.
        case Entry::Login:
            tellThatItKeepsRunning();
            return;
        case Entry::About:
            return;
    }
}

void AppDelegate::tellThatItKeepsRunning() {
    // Once per run: the person has learnt it by then.
    if (keepsRunningNotified_) return;
    keepsRunningNotified_ = true;
    platform_->sendKeepsRunningNotification();
}

void AppDelegate::closeLeavingLoginWindow() {
    // The move empties the member before close() runs, so a call that comes back here finds
    // nothing to close, while the local pointer keeps the controller alive.
    if (auto leaving = std::move(leavingLoginWindow_)) leaving->close();
}

// Type 1 is the login window, type 2 the main window shown once its page has loaded, and type 4
// the main window shown at once. Another value is recorded and the program activated, but no
// window is shown or closed. The type must be stored before cleanOtherWindow(), which reads it to
// choose what to keep.
void AppDelegate::showWindowWithType(uint64_t type) {
    // A login window still on screen from the last switch goes now.
    closeLeavingLoginWindow();
    currentWindowType_ = type;
    std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    if (type == 1) {
        auto login = controller(Entry::Login);
        // Until the load block runs, reopening must not bring up a login window whose page is not
        // ready.
        canReopenLoginWindow_ = false;
        // Set before requestWebPage(), so the block is in place when loading ends. It looks the
        // entry up again, so a login window forgotten in the meantime is not shown.
        login->setWebLoadFinishedBlock([weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            if (auto held = self->heldController(Entry::Login)) held->showWindow();
            self->canReopenLoginWindow_ = true;
        });
        cleanOtherWindow();
        login->requestWebPage();
    } else if (type == 2) {
        // Made before cleanOtherWindow(), which keeps the login window on screen only if it finds
        // a held main window that is still hidden.
        auto main = controller(Entry::Main);
        main->setWebLoadFinishedBlock([weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            if (auto held = self->heldController(Entry::Main)) held->showWindow();
            // The main window is up: the login window it replaces may go now.
            self->closeLeavingLoginWindow();
            if (self->platform_->quitAfterDesktopLoad()) {
                self->platform_->consoleLog("desktop page loaded; quitting as asked");
                self->platform_->terminate();
            }
        });
        cleanOtherWindow();
        main->requestWebPage();
    } else if (type == 4) {
        // Shown without waiting for the page, so the login window has no gap to cover and
        // cleanOtherWindow() closes it directly.
        auto main = controller(Entry::Main);
        main->showWindow();
        main->requestWebPage();
        cleanOtherWindow();
    }
    platform_->activateIgnoringOtherApps();
}

std::shared_ptr<ShellWindowController> AppDelegate::showPageWindow(
    Entry entry, const std::function<void(ShellWindowController&)>& prepare) {
    // Must be read before controller(), which fills the slot and would make each window look held.
    const bool made = heldController(entry) == nullptr;
    auto window = controller(entry);
    if (prepare) prepare(*window);
    // A new window loads its page once; a held one keeps the page it shows.
    if (made) window->requestWebPage();
    window->showWindow();
    return window;
}

void AppDelegate::showLoginGuideWindow() {
    // Over the login window that asked for it (or the window in front).
    auto login = heldController(Entry::Login);
    WindowHandle parent = login ? login->window() : platform_->frontWindow();
    showPageWindow(Entry::LoginGuide, [parent](ShellWindowController& guide) {
        if (parent && parent != guide.window()) guide.setTransientFor(parent);
    });
}

void AppDelegate::showCameraWindowWithInfo(const json& camera) {
    // The page asks for the description when it loads; an open window gets the new one.
    showPageWindow(Entry::Camera,
                   [&camera](ShellWindowController& window) { window.setCameraInfo(camera); });
}

void AppDelegate::showBindCloudAccountWindow() {
    // Over the main window whose page asked for it (or the window in front).
    auto main = heldController(Entry::Main);
    WindowHandle parent = main ? main->window() : platform_->frontWindow();
    showPageWindow(Entry::BindCloudAccount, [parent](ShellWindowController& bind) {
        if (parent && parent != bind.window()) bind.setTransientFor(parent);
    });
}

void AppDelegate::closeBindCloudAccountWindow() {
    closeDetachAndForget(Entry::BindCloudAccount);
}

void AppDelegate::showFeedbackWindow() {
    showPageWindow(Entry::Feedback);
}

void AppDelegate::showPhotoBrowserWithFileList(const json& fileList) {
    // The window shows the list it is handed (a held window takes the new one).
    showPageWindow(Entry::Photo, [&fileList](ShellWindowController& window) {
        window.setReadFileList(fileList);
    });
}

void AppDelegate::bindTokenGetSuccess(const std::string& token) {
    // Only a desktop page that is there gets the token; none is made for it.
    if (auto main = heldController(Entry::Main)) main->bindTokenGetSuccess(token);
}

void AppDelegate::openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) {
    // Like the token, the request is dropped when no main window is held.
    if (auto main = heldController(Entry::Main)) main->openDeviceFolderWithPath(path, isSecret);
}

void AppDelegate::controlMainWindow(MainWindowControl control) {
    auto main = heldController(Entry::Main);
    if (!main) return;
    switch (control) {
        case MainWindowControl::EnterFullScreen:
            if (!main->isFullScreen()) main->setFullScreen(true);
            return;
        case MainWindowControl::LeaveFullScreen:
            if (main->isFullScreen()) main->setFullScreen(false);
            return;
        case MainWindowControl::Close:
            // The entry stays held and is not marked as closed by the program, so a close reported
            // for it takes the same path in windowClosed() as one by the user.
            main->close();
            return;
        case MainWindowControl::Miniaturize:
            main->miniaturize();
            return;
    }
}

void AppDelegate::changeMainWindowZoomFactor(double factor) {
    if (auto main = heldController(Entry::Main)) main->changeZoomFactor(factor);
}

void AppDelegate::exitWithoutShutdownSteps() {
    platform_->exitNow();
}

// Forgets the entry before closing it, so windowClosed() ignores the resulting notice and the
// content is detached once, here, after the close. The local pointer keeps the controller alive
// throughout. An entry that is not held is left alone.
void AppDelegate::closeDetachAndForget(Entry entry) {
    auto held = heldController(entry);
    if (!held) return;
    setController(entry, nullptr);
    held->close();
    held->detachContent();
}

void AppDelegate::cleanOtherWindow() {
    const uint64_t type = currentWindowType_;
    if (type != 1) {
        if (auto login = heldController(Entry::Login)) {
            // Forgotten before any close, so that close does not set off the keeps-running notice
            // in windowClosed().
            setController(Entry::Login, nullptr);
            auto main = heldController(Entry::Main);
            // Going from type 1 to type 2 with a new, hidden main window parks the login window
            // here; the main window's load block or the next type switch closes it. With type 4,
            // or a main window already visible, it closes now.
            if (type == 2 && main && !main->isVisible()) {
                // Forgotten now, but on screen until the main window comes to the front (its
                // page has loaded, or failed), so that the screen never stands empty between the
                // two windows.
                leavingLoginWindow_ = std::move(login);
            } else {
                login->close();
            }
        }
    }
    if (type != 2 && type != 4) {
        if (auto main = heldController(Entry::Main)) {
            setController(Entry::Main, nullptr);
            // Set before close(), so the controller already knows that the program, not the user,
            // is closing it.
            main->setCloseByDeveloper(true);
            main->close();
        }
    }
    // Looping over the members' addresses lets each handle be cleared before its window closes, so
    // playerWindow() no longer returns it during the close.
    for (WindowHandle* player : {&musicWindow_, &movieWindow_}) {
        if (WindowHandle window = *player) {
            *player = nullptr;
            platform_->closeWindow(window);
        }
    }
    // About is not in this list, so it stays open across type switches.
    for (Entry entry : {Entry::Camera, Entry::Photo, Entry::Feedback, Entry::LoginGuide,
                        Entry::BindCloudAccount}) {
        closeDetachAndForget(entry);
    }
}

void AppDelegate::closePhotoBrowserWindow() {
    closeDetachAndForget(Entry::Photo);
}

void AppDelegate::closeFeedbackWindow() {
    closeDetachAndForget(Entry::Feedback);
}

bool AppDelegate::feedbackWindowHasOpen() const {
    // Held means open here: both a close by the user and one by the program empty this slot.
    return heldController(Entry::Feedback) != nullptr;
}

bool AppDelegate::hadShowCameraWindow() const {
    return heldController(Entry::Camera) != nullptr;
}

// Without a camera, whatever camera window is held gets closed. With one, both descriptions must
// be objects with equal "id" values: if 7 is shown and 8 was deleted, the window stays.
void AppDelegate::cameraHasDelelted(const std::optional<json>& camera) {
    auto held = heldController(Entry::Camera);
    if (!held) return;
    if (camera) {
        const std::optional<json> shown = held->readCameraInfo();
        if (!shown || !shown->is_object() || !camera->is_object()) return;
        auto shownId = shown->find("id");
        auto askedId = camera->find("id");
        if (shownId == shown->end() || askedId == camera->end() || *shownId != *askedId) return;
    }
    closeDetachAndForget(Entry::Camera);
}

// Types 2 and 4 show the main window even if its page is still loading, while type 1 waits for
// canReopenLoginWindow_. The result is true even when nothing was shown.
bool AppDelegate::applicationShouldHandleReopen() {
    if (currentWindowType_ == 2 || currentWindowType_ == 4) {
        controller(Entry::Main)->showWindow();
    } else if (currentWindowType_ == 1 && canReopenLoginWindow_) {
        controller(Entry::Login)->showWindow();
    }
    return true;
}
