// A recording platform and window controllers for the application delegate's tests: every step
// the delegate asks for is appended to one journal, so tests read the order of what happened.
#pragma once

#include "shell/AppDelegate.h"
#include "shell/ShellPlatform.h"
#include "shell/WebLoadFinishedBlock.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Test doubles that write to one shared ShellJournal: the platform passes its journal pointer to
// each window controller it makes, so steps from both land in a single list in call order.
// Questions about state are answered from fields or fixed values and mostly leave no step. Steps
// are plain strings compared whole, so changing the wording of one changes what tests must look
// for. Two things wait for the test: the load-finished callback, until pageLoaded runs and its
// delay passes, and the transfer teardown, until pendingTeardown is called.
struct ShellJournal {
    std::vector<std::string> steps;
    void add(const std::string& step) { steps.push_back(step); }
    // Matches a whole step, so "show" does not find "show X". It tells nothing about order or
    // repeats; compare steps directly for those.
    bool contains(const std::string& step) const {
        for (const auto& s : steps) {
            if (s == step) return true;
        }
        return false;
    }
};

// A window controller whose page "loads" when the test says so; its load-finished callback runs
// after the hosts' delays (0.5 s login, 1.0 s desktop) through the clock.
class FakeWindowController : public ShellWindowController {
  public:
    // Members are initialised in declaration order, so name_ is already filled when the delay is
    // chosen. The test reads name_ and not the parameter, which has been moved from by then.
    FakeWindowController(std::shared_ptr<ShellJournal> journal, std::string name,
                         std::function<void()> closed)
        : journal_(std::move(journal)),
          name_(std::move(name)),
          closed_(std::move(closed)),
          loadFinished_(name_ == "ZMLoginWindowController" ? 0.5 : 1.0) {}

    const std::string& name() const { return name_; }
    // The address of a member serves as the handle: it is non-null, differs between live
    // controllers, and is valid only while this controller exists.
    WindowHandle window() override { return &windowToken_; }
    void showWindow() override {
        visible = true;
        journal_->add("show " + name_);
    }
    void setTransientFor(WindowHandle parent) override {
        transientFor = parent;
        journal_->add("transient " + name_);
    }
    // Journals the close and then either uses up the developer flag or reports through closed_.
    // After setCloseByDeveloper(true), two calls to close() journal two steps but run closed_
    // once, on the second. Visibility is not checked first, so closing a hidden window does the
    // same.
    void close() override {
        visible = false;
        journal_->add("close " + name_);
        if (closeByDeveloper_) {
            closeByDeveloper_ = false;
            return;
        }
        // Runs last, when visible and the journal are already up to date for whatever the callback
        // reads.
        if (closed_) closed_();
    }
    // The user closes the window (its close button).
    void closeByUser() { close(); }
    void detachContent() override {
        detached = true;
        journal_->add("detach " + name_);
    }
    bool isVisible() const override { return visible; }
    bool isZoomed() const override { return zoomed; }
    // Setting a block replaces the one before it; nothing runs until pageLoaded starts the delay.
    void setWebLoadFinishedBlock(std::function<void()> block) override {
        loadFinished_.set(std::move(block));
    }
    // Only notes the request. The test decides when, or whether, the page arrives by calling
    // pageLoaded.
    void requestWebPage() override { journal_->add("load " + name_); }
    void reloadWebPage() override { journal_->add("reload " + name_); }
    void setCloseByDeveloper(bool byDeveloper) override { closeByDeveloper_ = byDeveloper; }
    std::optional<json> readCameraInfo() const override { return cameraInfo; }
    void setCameraInfo(std::optional<json> info) override {
        cameraInfo = std::move(info);
        journal_->add("camera info " + name_);
    }
    void setReadFileList(const json& list) override {
        fileList = list;
        journal_->add("pictures " + name_);
    }
    void bindTokenGetSuccess(const std::string& token) override {
        journal_->add("bind token " + token + " " + name_);
    }
    void openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) override {
        journal_->add("folder " + path + " " + isSecret + " " + name_);
    }
    bool isFullScreen() const override { return fullScreen; }
    // The step is written even when the window is already in the asked state, so repeated requests
    // show up in the journal.
    void setFullScreen(bool on) override {
        journal_->add(std::string(on ? "enter" : "leave") + " full screen " + name_);
        fullScreen = on;
    }
    void miniaturize() override { journal_->add("miniaturize " + name_); }
    // std::to_string prints a double with six decimals, so a factor of 1.25 ends the step with
    // "1.250000".
    void changeZoomFactor(double factor) override {
        journal_->add("zoom " + name_ + " " + std::to_string(factor));
    }

    // The page finished (or failed) loading.
    void pageLoaded() { loadFinished_.pageDidFinishOrFail(); }

    bool visible = false;
    bool zoomed = false;
    bool fullScreen = false;
    bool detached = false;
    WindowHandle transientFor = nullptr;
    std::optional<json> cameraInfo;
    json fileList;

  private:
    std::shared_ptr<ShellJournal> journal_;
    std::string name_;
    std::function<void()> closed_;
    // Must stay declared after name_, because its delay is picked from that name during
    // construction.
    WebLoadFinishedBlock loadFinished_;
    // Good for one close only: close() clears it when it finds it set.
    bool closeByDeveloper_ = false;
    int windowToken_ = 0;
};

class RecordingShellPlatform : public ShellPlatform {
  public:
    explicit RecordingShellPlatform(std::shared_ptr<ShellJournal> journal)
        : journal_(std::move(journal)) {}

    std::string resolveDataFolder() override {
        journal_->add("data folder");
        return "/sandbox/Orvalle";
    }
    void consoleLog(const std::string& line) override { journal_->add("console " + line); }
    void consoleWarning(const std::string& line) override { journal_->add("warning " + line); }
    void registerDefaults() override { journal_->add("defaults"); }
    bool autoStartApp() override { return autoStart; }
    void setLoginItemEnabled(bool enabled) override {
        journal_->add(std::string("login item ") + (enabled ? "on" : "off"));
    }
    // The items are kept as well as journaled, because runOpenPanel looks at the first one.
    void installMenu(const std::vector<ShellMenuItem>& items) override {
        menu = items;
        journal_->add("menu");
    }
    void installKeyMonitor() override { journal_->add("key monitor"); }
    void removeKeyMonitor() override { journal_->add("remove key monitor"); }
    std::vector<std::string> historyDownloadPaths() override { return {"/d/one", "/d/two"}; }
    // Only the number of paths is recorded: the two from historyDownloadPaths give "access folders
    // 2".
    void accessDownloadFolders(const std::vector<std::string>& paths) override {
        journal_->add("access folders " + std::to_string(paths.size()));
    }
    void stopDownloadFolderAccess(const std::vector<std::string>& paths) override {
        journal_->add("stop folder access " + std::to_string(paths.size()));
    }
    std::string httpDocumentRoot() override { return "/res/webProduct"; }
    // A fixed number keeps the server step predictable: with the root above it reads "start server
    // /res/webProduct 43210".
    uint16_t findFreePort() override { return 43210; }
    // The attempt is journaled before the outcome is decided, so a failed start leaves a step too.
    // On failure port_ keeps its earlier value, 0 if no start has succeeded, and error is filled
    // only when the caller passed a pointer.
    bool startHttpServer(const std::string& root, uint16_t port, std::string* error) override {
        journal_->add("start server " + root + " " + std::to_string(port));
        if (!serverStarts) {
            if (error) *error = "address in use";
            return false;
        }
        port_ = port;
        return true;
    }
    uint16_t httpServerPort() const override { return port_; }
    void clearWebsiteData() override { journal_->add("clear website data"); }
    bool loginHelperRunning() override { return false; }
    void postLoginHelperQuit() override { journal_->add("post helper quit"); }
    // Holds the completion instead of running it, so a test can look at the state while teardown
    // is still under way. A second call overwrites the first completion, which then never runs
    // from here.
    void tearDownTransferModule(std::function<void()> done) override {
        journal_->add("teardown transfers");
        pendingTeardown = std::move(done);
    }
    void releaseKeepAwake() override { journal_->add("release keep-awake"); }
    // The completion runs before this method returns. The step's wording captures whether the menu
    // installed at that moment began with the select-all item.
    void runOpenPanel(WindowHandle, const ShellServices::OpenPanelOptions&,
                      ShellServices::OpenPanelCompletion done) override {
        // The empty check has to come first, since front() on an empty vector is undefined.
        const bool selectAll =
            !menu.empty() && menu.front().action == ShellMenuItem::Action::SelectAll;
        journal_->add(selectAll ? "open panel with select all" : "open panel");
        if (done) done(std::nullopt);  // cancelled
    }
    void activateIgnoringOtherApps() override { journal_->add("activate"); }
    void terminate() override { journal_->add("terminate"); }
    void exitNow() override { journal_->add("exit now"); }
    void sendKeepsRunningNotification() override { journal_->add("keeps running notice"); }
    WindowHandle frontWindow() const override { return front; }
    // Ownership goes to the caller; the platform keeps a weak reference for made(). Making the
    // same identifier again replaces the entry, so made() then finds the newer controller.
    std::shared_ptr<ShellWindowController> instantiateController(
        const std::string& storyboard, const std::string& identifier,
        std::function<void()> closed) override {
        journal_->add("make " + storyboard + "/" + identifier);
        auto made = std::make_shared<FakeWindowController>(journal_, identifier, std::move(closed));
        made_[identifier] = made;
        return made;
    }
    // A handle that is neither token is journaled as "close player ?" and still gets a not-visible
    // entry.
    void closeWindow(WindowHandle window) override {
        journal_->add("close player " + playerName(window));
        visiblePlayers[window] = false;
    }
    bool isWindowVisible(WindowHandle window) const override {
        // A handle with no entry counts as not visible. find is used because operator[] would
        // insert and cannot be called in a const method.
        auto found = visiblePlayers.find(window);
        return found != visiblePlayers.end() && found->second;
    }
    bool isWindowZoomed(WindowHandle window) const override {
        auto found = zoomedPlayers.find(window);
        return found != zoomedPlayers.end() && found->second;
    }

    // The latest controller made for an identifier.
    std::shared_ptr<FakeWindowController> made(const std::string& identifier) {
        auto found = made_.find(identifier);
        // Null both for an identifier that was never made and for a controller whose owners have
        // all let go of it.
        return found == made_.end() ? nullptr : found->second.lock();
    }
    std::string playerName(WindowHandle window) const {
        return window == &movieToken ? "movie" : window == &musicToken ? "music" : "?";
    }

    bool autoStart = false;
    // Set to false before the server is started to take the failure path.
    bool serverStarts = true;
    std::vector<ShellMenuItem> menu;
    std::function<void()> pendingTeardown;
    std::map<WindowHandle, bool> visiblePlayers;
    std::map<WindowHandle, bool> zoomedPlayers;
    // Only the addresses of these two tokens matter: tests use them as player window handles, and
    // playerName tells them apart by address.
    int movieToken = 0;
    int musicToken = 0;
    WindowHandle front = nullptr;

  private:
    std::shared_ptr<ShellJournal> journal_;
    std::map<std::string, std::weak_ptr<FakeWindowController>> made_;
    uint16_t port_ = 0;
};
