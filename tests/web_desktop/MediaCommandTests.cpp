// The desktop page's media and viewing commands, headless: opening files (the album flag), the
// player check as the page gets it, the movie wall with the player the device names (its
// configuration against the turn of the list to the clicked video), and the camera window,
// which is never answered.
#include "media/BRPlayerApplicationTask.h"
#include "media/BRPlayerWindowFactory.h"
#include "platform/UserDefaults.h"
#include "services/ZMDeviceInfo.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMResultCodes.h"
#include "sim/SimGatewayRoutes.h"
#include "sim/Simulator.h"
#include "support/TransferTestSupport.h"
#include "tests/media/FakePlayerWindowFactory.h"
#include "web_desktop/DesktopPageHarness.h"
#include "web_desktop/MainJsMediaCommands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

using namespace desktop_test;

// Only builds the path and creates nothing. An empty name gives the media directory itself, which
// writeFile relies on to create it.
std::string sandboxed(const std::string& name) {
    return testing_support::sandboxRoot() + "/media/" + name;
}

// The mode is set with chmod after writing, so the file gets exactly these bits whatever the umask
// is. Players need 0755 to be runnable; the plain media files keep 0644.
std::string writeFile(const std::string& name, mode_t mode = 0644,
                      const std::string& contents = "data") {
    const std::string path = sandboxed(name);
    std::filesystem::create_directories(sandboxed(""));
    testing_support::writeFile(path, contents);
    ::chmod(path.c_str(), mode);
    return path;
}

// A player application that writes its arguments (one per line) next to itself and then ends.
std::string writeFakePlayer(const std::string& name) {
    // "$0" is the path the script was started by, so a player at /x/vlc writes /x/vlc.args, the
    // name argumentsOf reads. The shell creates that file before printf fills it, so its existence
    // alone doesn't mean that the arguments are complete.
    return writeFile(name, 0755, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
}

// A file that doesn't exist yet gives an empty list rather than an error, so a test can poll this
// until the player has written. An argument containing a line break would count as two.
std::vector<std::string> argumentsOf(const std::string& player) {
    std::vector<std::string> lines;
    std::ifstream in(player + ".args");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Writes the stored choice directly, without going through a page command, so a test starts from a
// known player.
void choosePlayer(const std::string& path) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kLocalVideoPlayerPathKey, path);
}

// Replaces the shared window factory with a recording one, so that opening a video leaves an entry
// in factory->windows instead of showing a window.
class MediaCommands : public DesktopCommandTest {
  protected:
    void SetUp() override {
        DesktopCommandTest::SetUp();
        BRPlayerWindowFactory::setShared(factory);
    }
    void TearDown() override {
        // Ends a player application still running from the test before the factory and the base
        // fixture are taken away.
        ZMFunctionTools::shareFunctionTools().appTask().terminate();
        BRPlayerWindowFactory::setShared(nullptr);
        DesktopCommandTest::TearDown();
    }
    // Initialized before SetUp runs, so shell has to be set by the time the base class is
    // constructed.
    std::shared_ptr<FakePlayerWindowFactory> factory =
        std::make_shared<FakePlayerWindowFactory>(shell);
};

// The same file is sent twice, so the album flag alone decides between the video window and the
// photo list. A list that is empty and one that is absent get the same answer.
TEST_F(MediaCommands, OpenedFilesGoWhereTheirKindOrTheAlbumSays) {
    const std::string clip = writeFile("clip.mp4");
    // A video opens in the video window.
    EXPECT_EQ(ask(1, {{"file_list", {{{"path", clip}}}}}), shapeA());
    ASSERT_EQ(factory->windows.size(), 1u);
    EXPECT_EQ(factory->windows[0]->kind, ShellServices::PlayerWindowKind::Movie);
    // The same file from the photo album opens in the photo window.
    EXPECT_EQ(ask(1, {{"file_list", {{{"path", clip}, {"albumFiles", true}}}}}), shapeA());
    ASSERT_EQ(shell->photoLists.size(), 1u);
    EXPECT_EQ(shell->photoLists[0][0]["path"], clip);
    // Nothing to open.
    EXPECT_EQ(ask(1, {{"file_list", json::array()}}),
              shapeA(result_code::kNothingSelected, localized("file_selected_cannot_empty")));
    EXPECT_EQ(ask(1),
              shapeA(result_code::kNothingSelected, localized("file_selected_cannot_empty")));
}

// Three executables exist but only one is the stored choice. This separates "the file is there"
// from "this is the player the user picked": a well-known player name is not enough.
TEST_F(MediaCommands, PlayerCheckAsThePageGetsIt) {
    const std::string chosen = writeFile("IINA-player", 0755);
    const std::string notChosen = writeFile("vlc", 0755);
    const std::string other = writeFile("mpv", 0755);
    choosePlayer(chosen);
    const json unsupported =
        shapeA(result_code::kPlayerNotSupported, localized("exe_player_not_support"));
    struct Case {
        std::string path;
        json expected;
    };
    // The missing path isn't the chosen player either, yet its answer is file_not_exist, so
    // existence is judged before the comparison with the choice.
    const std::vector<Case> cases = {
        {chosen, shapeA()},
        {sandboxed("vlc-gone"), shapeA(-50004, localized("file_not_exist"))},
        {notChosen, unsupported},
        {other, unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // send gives the number of replies that arrived during the call itself; 1 means the check
        // needs no background work.
        EXPECT_EQ(send(69, {{"path", c.path}}), 1u) << "answered at once";
        EXPECT_EQ(nextInfo(69), c.expected);
    }
    // A request without a path is answered like one whose file is missing.
    EXPECT_EQ(ask(69), shapeA(-50004, localized("file_not_exist")));
}

TEST_F(MediaCommands, CameraCommandsOpenAndCloseItsWindowWithoutAnswering) {
    const json camera = {{"id", "cam-3"}, {"name", "Porch"}, {"rtsp", "/live/3"}};
    EXPECT_EQ(send(76, camera), 0u);
    EXPECT_EQ(send(77, {{"id", "cam-3"}}), 0u);
    EXPECT_TRUE(silent());
    // The recorded calls are compared as text and in order: opening passes on the whole request,
    // name and rtsp included, and closing passes on the id.
    EXPECT_EQ(shell->calls, (std::vector<std::string>{"camera window " + camera.dump(),
                                                      R"(camera deleted {"id":"cam-3"})"}));
}

// The movie wall asks the device which player to use.
class MovieWall : public MediaCommands {
  protected:
    // The simulator has to be running before its port is copied into the device record. The device
    // id and the two tokens set here are the values the first test looks for in the configuration
    // request.
    void SetUp() override {
        MediaCommands::SetUp();
        ASSERT_TRUE(simulator.start());
        simulator.pointBuildSettingsAtCloud();
        auto& manager = ZMDeviceManager::shareDeviceManager();
        auto device = std::make_shared<ZMDeviceInfo>();
        device->device_id = "NAS-9";
        device->ip = device->deviceIp = "127.0.0.1";
        device->devicePort = std::to_string(simulator.device().port());
        manager.setCurrentConnectDevice(device);
        manager.setDeviceSupportFunctionsDic(json{{"supportGlobalMode", 1}});
        manager.setDeviceToken("kid-9");
        manager.setAccessToken("ak-9");
        manager.setNetworkStatusForTesting(3);
        // Records the request and answers with whatever config holds at that moment. The mutex
        // guards both members against the test body, which changes and reads them between
        // commands.
        simulator.device().gatewayRoutes().add(MainJsMediaCommands::kPlayerConfigRoute,
                                               [this](const sim::SimRequest& request) {
                                                   std::lock_guard<std::mutex> lock(mutex);
                                                   configRequests.push_back(request);
                                                   return config;
                                               });
        // The order of creation fixes the indices used by wall and names: 0 is one.mp4 and 4 is
        // five.mp4.
        for (const char* name : {"one.mp4", "two.mp4", "three.mp4", "four.mp4", "five.mp4"}) {
            movies.push_back(writeFile(name));
        }
        player = writeFakePlayer("vlc");
        choosePlayer(player);
    }

    // Passing -1 marks no entry, because no index equals it. Entries that were not clicked lack
    // is_click altogether instead of carrying false.
    json wall(int clicked) const {
        json list = json::array();
        for (size_t i = 0; i < movies.size(); ++i) {
            json entry = {{"path", movies[i]}};
            if (static_cast<int>(i) == clicked) entry["is_click"] = true;
            list.push_back(entry);
        }
        return list;
    }
    // Turns indices into the full paths the player should receive, so {2, 0} gives the paths of
    // three.mp4 and one.mp4.
    std::vector<std::string> names(const std::vector<int>& order) const {
        std::vector<std::string> out;
        for (int i : order) out.push_back(movies[static_cast<size_t>(i)]);
        return out;
    }
    // Wraps the data in a reply with code 0. The lock ends with this function, so the route
    // handler can take it when the command is sent.
    void answerConfig(const json& data) {
        std::lock_guard<std::mutex> lock(mutex);
        config = sim::resultReply(sim::KeyConvention::Code, 0, "", data);
    }

    sim::Simulator simulator;
    std::mutex mutex;
    sim::SimReply config;
    std::vector<sim::SimRequest> configRequests;
    std::vector<std::string> movies;
    std::string player;
};

// Type 1 hands the list to the application the device names; type 0 or no type keeps it in the
// video window. Both paths answer the page with the same success, so the test has to look at the
// window or at the player's output.
TEST_F(MovieWall, ThePlayerTheDeviceNamesGetsTheListFromTheClickedVideo) {
    struct Case {
        const char* name;
        json config;
        int clicked;
        std::vector<int> order;  // empty: the built-in player with the list unchanged
    };
    // The application gets the list turned so that the clicked video comes first and the earlier
    // ones follow at the end: with index 2 clicked, 0 1 2 3 4 becomes 2 3 4 0 1. With index 0 or
    // no click the order stays.
    const std::vector<Case> cases = {
        {"third clicked", {{"type", 1}, {"player", "PLAYER"}}, 2, {2, 3, 4, 0, 1}},
        {"last clicked", {{"type", 1}, {"player", "PLAYER"}}, 4, {4, 0, 1, 2, 3}},
        {"first clicked", {{"type", 1}, {"player", "PLAYER"}}, 0, {0, 1, 2, 3, 4}},
        {"none clicked", {{"type", 1}, {"player", "PLAYER"}}, -1, {0, 1, 2, 3, 4}},
        {"built-in player", {{"type", 0}, {"player", "/nowhere"}}, 2, {}},
        {"no type", {{"player", "PLAYER"}}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json config = c.config;
        // The text PLAYER in a case is swapped for the path of the fake player. The path
        // "/nowhere" stays, since type 0 must not use it.
        if (config.contains("player") && config["player"] == "PLAYER") config["player"] = player;
        answerConfig(config);
        // Output left by the preceding case would satisfy the wait below too early, or make the
        // built-in case look as if the application had run.
        std::filesystem::remove(player + ".args");
        EXPECT_EQ(ask(70, {{"file_list", wall(c.clicked)}}), shapeA());
        if (c.order.empty()) {
            // The video window shows the list as it came, from the clicked video.
            auto* window = static_cast<FakePlayerWindowFactory::Window*>(
                shell->playerWindow(ShellServices::PlayerWindowKind::Movie));
            ASSERT_NE(window, nullptr);
            ASSERT_EQ(window->list.size(), movies.size());
            // The list isn't turned here: one.mp4 stays first and the click travels separately as
            // the index, for example 2.
            EXPECT_EQ(window->list.front().name, "one.mp4");
            EXPECT_EQ(window->index, c.clicked);
            EXPECT_FALSE(std::filesystem::exists(player + ".args"));
            continue;
        }
        // The player is a process of its own and may still be writing, so the test waits for all
        // five lines before comparing their order.
        ASSERT_TRUE(testing_support::waitFor([&] { return argumentsOf(player).size() == 5; }));
        EXPECT_EQ(argumentsOf(player), names(c.order));
    }
    // What the device was asked: its gateway, the account and device, the device token.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(configRequests.empty());
    // The requests of all cases pile up in configRequests; the first one is enough to check the
    // addressing.
    const sim::SimRequest& asked = configRequests.front();
    EXPECT_EQ(asked.header("x-service"), "olm-media");
    EXPECT_EQ(asked.queryItem("accessToken"), "ak-9");
    EXPECT_EQ(asked.queryItem("deviceId"), "NAS-9");
    EXPECT_EQ(asked.jsonBody(), (json{{"kid", "kid-9"}}));
}

// The configuration names a player that exists and was chosen in SetUp, so it would be started if
// the choice were not withdrawn first.
TEST_F(MovieWall, TheBuiltInPlayerChosenBackWinsOverTheDevicesPlayerSetting) {
    answerConfig({{"type", 1}, {"player", player}});
    // Choosing the built-in player picks nothing and forgets the application.
    EXPECT_EQ(ask(68, {{"builtIn", true}}), shapeC(0, "", json{{"path", ""}}));
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(
                  ZMFunctionTools::kLocalVideoPlayerPathKey),
              "");
    // The file is still on disk, so the refusal comes from the lost choice and not from a missing
    // file.
    EXPECT_EQ(ask(69, {{"path", player}}),
              shapeA(result_code::kPlayerNotSupported, localized("exe_player_not_support")));
    // The device still names the application: the video window plays the list instead.
    EXPECT_EQ(ask(70, {{"file_list", wall(2)}}), shapeA());
    auto* window = static_cast<FakePlayerWindowFactory::Window*>(
        shell->playerWindow(ShellServices::PlayerWindowKind::Movie));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->index, 2);
    EXPECT_FALSE(std::filesystem::exists(player + ".args"));
}

// A failure reaches the page as an error, with no quiet switch to the built-in player. Problems
// with the player come in shape A, those with the device's answer or the network in shape C.
TEST_F(MovieWall, FailuresOfTheConfigurationOrThePlayer) {
    // Exists and is executable, so the choice is the only thing that can rule it out.
    const std::string other = writeFile("vlc-other", 0755);
    struct Case {
        const char* name;
        sim::SimReply reply;
        json expected;
    };
    // The device's own code 4009 is passed on to the page, while an empty reply with status 500
    // has no code to pass on and becomes kRequestFailed.
    const std::vector<Case> cases = {
        {"player missing",
         sim::resultReply(sim::KeyConvention::Code, 0, "",
                          {{"type", 1}, {"player", sandboxed("vlc-missing")}}),
         shapeA(-50004, localized("file_not_exist"))},
        {"a player the user did not choose",
         sim::resultReply(sim::KeyConvention::Code, 0, "", {{"type", 1}, {"player", other}}),
         shapeA(result_code::kPlayerNotSupported, localized("exe_player_not_support"))},
        {"the device refuses", sim::resultReply(sim::KeyConvention::Code, 4009, "no media"),
         shapeC(4009, "")},
        {"the device fails", sim::emptyReply(500),
         shapeC(result_code::kRequestFailed, localized("unknow_error"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block frees the mutex before the command is sent. Holding it across ask
            // would block the route handler, which needs it to answer.
            std::lock_guard<std::mutex> lock(mutex);
            config = c.reply;
        }
        EXPECT_EQ(ask(70, {{"file_list", wall(1)}}), c.expected);
        EXPECT_FALSE(std::filesystem::exists(player + ".args"));
    }
    // Without a network the device cannot be reached: the local text, in both text members.
    auto& manager = ZMDeviceManager::shareDeviceManager();
    // A copy, so that only the port differs and the record already held by the manager isn't
    // changed in place.
    auto unreachable = std::make_shared<ZMDeviceInfo>(*manager.currentConnectDevice());
    unreachable->devicePort = std::to_string(testing_support::freeLoopbackPort());
    manager.setCurrentConnectDevice(unreachable);
    manager.setNetworkStatusForTesting(1);
    EXPECT_EQ(ask(70, {{"file_list", wall(1)}}),
              shapeC(result_code::kNoNetwork, localized("network_error")));
}

}  // namespace
