// The desktop page in a real bridge web view, served by a gateway with the program's own
// upstream and pointed at the simulated device's file service: the page lists the device's
// folders through the gateway as in the program. The page's commands reach a desktop page
// interface object whose file commands a test can answer itself (each request is recorded).
#pragma once

#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/SimulatedDeviceChoice.h"
#include "support/TestSupport.h"
#include "support/ui/PageInput.h"
#include "support/ui/WebViewHarness.h"
#include "web_desktop/MainJsInterface.h"
#include "web_desktop/PageReplyShape.h"
#include "web_desktop/ZMLocalGateway.h"
#include "web_desktop/ui/WKJSWebView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class DesktopFilesFixture : public ::testing::Test {
  protected:
    using json = nlohmann::ordered_json;

    // The tree the file browser's tests walk: a few folders with pictures, documents and a
    // video-sized file that takes no room on disk (sparse 32 MiB).
    static void writeFixtureTree(const std::string& root) {
        for (const char* folder : {"/Photos", "/Documents", "/Videos", "/Music"}) {
            std::filesystem::create_directories(root + folder);
        }
        auto write = [&](const std::string& path, const std::string& text) {
            std::ofstream(root + path, std::ios::binary) << text;
        };
        write("/Documents/readme.txt", "Files on the simulated device.\n");
        write("/Documents/notes.md", "# Notes\n\nA second document.\n");
        std::string picture(64 * 1024, '\0');
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 31 % 251);
        write("/Photos/beach.jpg", picture);
        write("/Music/song.mp3", picture);
        const std::string video = root + "/Videos/holiday.mp4";
        std::ofstream{video};
        std::filesystem::resize_file(video, 32 * 1024 * 1024);
    }

    void SetUp() override {
        ASSERT_TRUE(initGtkOnce()) << "no display";
        ASSERT_TRUE(sim.start());
        sim.pointBuildSettingsAtCloud();
        chooseSimulatedDevice(sim.device().port());
        filesRoot = sandboxRoot() + "/device-files";
        std::filesystem::create_directories(filesRoot);
        writeFixtureTree(filesRoot);
        std::filesystem::create_directories(filesRoot + "/Empty folder");
        files = std::make_unique<sim::SimFileService>(sim.device(), filesRoot);
        gateway = std::make_unique<ZMLocalGateway>(ZMLocalGateway::bundledDocumentRoot(),
                                                   ZMLocalGatewayUpstream::standard());
        std::string error;
        ASSERT_TRUE(gateway->start(0, &error)) << error;
        setLanguage("en-GB");
    }

    void TearDown() override {
        input.reset();
        window.reset();
        view.reset();
        if (gateway) gateway->stop();
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE,
                     nullptr);
    }

    static void setLanguage(const std::string& tag) {
        UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kAppleLanguagesKey,
                                                       json::array({tag}));
    }

    // Answers command `cmd` with `responseInfo` and records each request's "requestInfo".
    void answer(int64_t cmd, json responseInfo) {
        answerWith(cmd, [responseInfo](const json&) { return responseInfo; });
    }
    // The same with a reply made from the request's "requestInfo".
    void answerWith(int64_t cmd, std::function<json(const json&)> reply) {
        native->setCommandHandler(
            cmd, [this, reply](MainJsInterface& self, const PageCommandRequest& request,
                               const MainJsInterface::CallBack& call) {
                requests[request.cmd].push_back(request.requestInfo);
                self.responseRequestWithCmd(request.cmd, reply(request.requestInfo), call);
            });
    }
    static json success(const json& data = json::object()) {
        return PageReply::responseInfo(PageReplyShape::A, 0, "", data);
    }

    void openDesktop(int width = 1180, int height = 760) { openDesktopAs("sim-ak", width, height); }
    // With the cloud access token `ak` in the page's address.
    void openDesktopAs(const std::string& ak, int width = 1180, int height = 760) {
        view = std::make_unique<WKJSWebView>(WKJSWebView::Interfaces{{"Native", native}});
        window = std::make_unique<TestWindow>(view->widget(), width, height);
        view->loadURL("http://127.0.0.1:" + std::to_string(gateway->port()) +
                      "/rozo/index.html/#/desktop?kid=sim-kid&ak=" + ak +
                      "&deviceId=sim-dev-001"
                      "&userId=user-1&userName=&deviceType=N2&isDeskApp=1&isMacOS=1");
        ASSERT_TRUE(waitForLoadFinished(web()));
        ASSERT_TRUE(waitForScript(web(),
                                  "window.DesktopPage && DesktopPage.files().state !== "
                                  "'loading'",
                                  15));
        input = std::make_unique<PageInput>(view->widget(), web());
        ASSERT_TRUE(input->available()) << "no X test extension";
    }

    // Waits until the page shows folder `path` whole.
    bool waitForFolder(const std::string& path, double seconds = 15) {
        return waitForScript(
            web(),
            "(function(){var f = DesktopPage.files(); return f.path === " + json(path).dump() +
                " && f.state === 'ready' && f.loaded === f.total;})()",
            seconds);
    }

    json filesState() { return readJson(web(), "DesktopPage.files()"); }

    // The value of `expression` once it equals `expected`, or when waiting gives up (input
    // reaches the page a moment after it was sent).
    json settled(const std::string& expression, const json& expected, double seconds = 5) {
        waitForScript(web(),
                      "JSON.stringify(" + expression + ") === " + json(expected.dump()).dump(),
                      seconds);
        return readJson(web(), expression);
    }

    WebKitWebView* web() const { return view->webView(); }

    sim::Simulator sim;
    std::string filesRoot;
    std::unique_ptr<sim::SimFileService> files;
    std::unique_ptr<ZMLocalGateway> gateway;
    std::shared_ptr<MainJsInterface> native = std::make_shared<MainJsInterface>();
    std::map<int64_t, std::vector<json>> requests;
    std::unique_ptr<WKJSWebView> view;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<PageInput> input;
};

}  // namespace testing_support
