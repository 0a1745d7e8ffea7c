// A desktop shell for tests: a fixed server port, a token standing for the main window, and an
// open panel that answers with what the test chose, later, on the main context.
#pragma once

#include "platform/Dispatch.h"
#include "services/ShellServices.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class FakeShell : public ShellServices {
  public:
    explicit FakeShell(uint16_t port = 0) : port_(port) {}

    // What the next open panels answer (nothing: cancelled).
    std::optional<std::vector<std::string>> answer;
    std::vector<OpenPanelOptions> panels;
    std::vector<WindowHandle> parents;
    int mainWindowToken = 0;
    // Stands for the photo window while `photoWindowOpen`.
    int photoWindowToken = 0;
    bool photoWindowOpen = false;

    uint16_t httpServerPort() const override { return port_; }
    WindowHandle mainWindow() override { return &mainWindowToken; }
    WindowHandle feedbackWindow() override { return nullptr; }
    WindowHandle photoBrowserWindow() override {
        return photoWindowOpen ? &photoWindowToken : nullptr;
    }
    // Window switches and login-guide requests, in order.
    std::vector<uint64_t> windowTypes;
    int loginGuideShown = 0;
    void showWindowWithType(uint64_t type) override {
        windowTypes.push_back(type);
        calls.push_back("window " + std::to_string(type));
        if (onWindowType) onWindowType(type);
    }
    void showLoginGuideWindow() override { ++loginGuideShown; }
    void closePhotoBrowserWindow() override { calls.push_back("close photo"); }
    // The feedback window: whether one is open, and how often it was shown and closed.
    bool feedbackOpen = false;
    int feedbackShown = 0;
    int feedbackClosed = 0;
    void closeFeedbackWindow() override {
        ++feedbackClosed;
        feedbackOpen = false;
    }
    bool feedbackWindowHasOpen() const override { return feedbackOpen; }
    void showFeedbackWindow() override {
        ++feedbackShown;
        feedbackOpen = true;
    }
    void cameraHasDelelted(const std::optional<json>& camera) override {
        calls.push_back("camera deleted " + (camera ? camera->dump() : std::string("(none)")));
    }

    // The desktop page's window and page-window calls, in order, as texts.
    std::vector<std::string> calls;
    // Runs at each window switch (after it was recorded).
    std::function<void(uint64_t)> onWindowType;
    void controlMainWindow(MainWindowControl control) override {
        const char* names[] = {"enter full screen", "leave full screen", "close", "miniaturize"};
        calls.push_back(std::string("main window ") + names[static_cast<int>(control)]);
    }
    void changeMainWindowZoomFactor(double factor) override {
        calls.push_back("zoom " + std::to_string(factor));
    }
    void exitWithoutShutdownSteps() override { calls.push_back("exit"); }
    void showCameraWindowWithInfo(const json& camera) override {
        calls.push_back("camera window " + camera.dump());
    }
    void showBindCloudAccountWindow() override { calls.push_back("bind window"); }

    // What the other pages asked of the desktop page and of the cloud-binding window.
    std::vector<std::string> bindTokens;
    std::vector<std::pair<std::string, std::string>> openedFolders;
    int bindWindowClosed = 0;
    void bindTokenGetSuccess(const std::string& token) override { bindTokens.push_back(token); }
    void openDeviceFolderWithPath(const std::string& path, const std::string& isSecret) override {
        openedFolders.emplace_back(path, isSecret);
    }
    void closeBindCloudAccountWindow() override { ++bindWindowClosed; }

    // Player windows as file viewing registers them, and every registration in order.
    std::map<PlayerWindowKind, WindowHandle> playerWindows;
    std::vector<std::pair<PlayerWindowKind, WindowHandle>> playerRegistrations;
    void setPlayerWindow(PlayerWindowKind kind, WindowHandle window) override {
        playerRegistrations.emplace_back(kind, window);
        if (window) {
            playerWindows[kind] = window;
        } else {
            playerWindows.erase(kind);
        }
    }
    WindowHandle playerWindow(PlayerWindowKind kind) override {
        auto it = playerWindows.find(kind);
        return it == playerWindows.end() ? nullptr : it->second;
    }

    // The lists handed to the photo page, in order.
    std::vector<json> photoLists;
    void showPhotoBrowserWithFileList(const json& fileList) override {
        EXPECT_TRUE(dispatch::isMainThread());
        photoLists.push_back(fileList);
    }

    void runOpenPanel(WindowHandle parent, const OpenPanelOptions& options,
                      OpenPanelCompletion done) override {
        EXPECT_TRUE(dispatch::isMainThread());
        parents.push_back(parent);
        panels.push_back(options);
        dispatch::main([done, chosen = answer] { done(chosen); });
    }

  private:
    uint16_t port_;
};
