// Music from the desktop page, the way a person gets there: a double click on a song in the
// simulated device's music folder opens the music window, which plays the song as it streams from
// the device (the dummy audio output); a selection opened with the Open button replaces the
// window's list, and the playlist panel shows it; a file that is no audio says so in the title.
#include "engine/tunnel/ZMTutkEngine.h"
#include "media/MediaFixtures.h"
#include "media/VLCAudioEngine.h"
#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "media/ui/BRMusicControllerView.h"
#include "media/ui/BRMusicPlayerControlBar.h"
#include "media/ui/BRMusicWindowController.h"
#include "media/ui/ZMMusicListBar.h"
#include "services/ZMDeviceManager.h"
#include "sim/SimDeviceServices.h"
#include "support/FakeShell.h"
#include "support/ui/ScreenPicture.h"
#include "support/ui/XTestPointer.h"
#include "tests/shell/ui/ShellUiSupport.h"
#include "web_desktop/ui/DesktopFilesFixture.h"

#include <gtkmm/init.h>

namespace {

using testing_support::DesktopFilesFixture;
using testing_support::waitFor;
using testing_support::XPointer;
using json = nlohmann::ordered_json;
using Kind = ShellServices::PlayerWindowKind;

std::string row(const std::string& name) {
    return ".file-row[data-name=" + json(name).dump() + "]";
}

class DesktopMusic : public DesktopFilesFixture {
  protected:
    void SetUp() override {
        DesktopFilesFixture::SetUp();
        // The device is on this network, its web server found by the link check.
        ZMDeviceManager& manager = ZMDeviceManager::shareDeviceManager();
        auto device = std::make_shared<ZMDeviceInfo>(*manager.currentConnectDevice());
        device->device_id = sim::SimDeviceServices::kDeviceId;
        device->ip = "127.0.0.1";
        manager.setCurrentConnectDevice(device);
        manager.setIsLocalAreaDevice(true);
        ZMTutkEngine::singleTunnelWithLogBlock(nullptr)->setDeviceNgixPort(sim.device().port());
        Gtk::init_gtkmm_internals();
        VLCAudioEngine::setInstanceArguments({"--aout=adummy"});
        ZMFunctionTools::setShellServices(shell);
        BRGtkPlayerWindowFactory::install();
        // The desktop page's open command hands its list to file viewing, as in the program.
        native->setCommandHandler(
            1, [this](MainJsInterface& self, const PageCommandRequest& request,
                      const MainJsInterface::CallBack& call) {
                requests[1].push_back(request.requestInfo);
                const json* list = request.member("file_list");
                ZMFunctionTools::shareFunctionTools().browseFileWithFilePaths(
                    list ? *list : json(), false, false, "",
                    [&self, cmd = request.cmd, call](int64_t code, const std::string& message) {
                        self.responseRequestWithCmd(
                            cmd, PageReply::responseInfo(PageReplyShape::A, code, message), call);
                    });
            });
    }
    void TearDown() override {
        if (auto* window = shell->playerWindow(Kind::Music)) gtk_window_close(GTK_WINDOW(window));
        testing_support::spinFor(0.05);
        BRPlayerWindowFactory::setShared(nullptr);
        ZMFunctionTools::setShellServices(nullptr);
        ZMDeviceManager::shareDeviceManager().setIsLocalAreaDevice(false);
        ZMTutkEngine::singleTunnelWithLogBlock(nullptr)->setDeviceNgixPort(0);
        DesktopFilesFixture::TearDown();
    }

    void writeTone(const std::string& devicePath, double frequency, bool artwork) {
        ASSERT_TRUE(media_fixture::writeToneWav(
            filesRoot + devicePath, 8, frequency,
            artwork ? media_fixture::pngPicture(96, 0x3a8ee0ff) : std::vector<uint8_t>{}));
    }

    BRMusicWindowController* musicWindow() {
        return dynamic_cast<BRMusicWindowController*>(
            BRPlayerWindowController::fromHandle(shell->playerWindow(Kind::Music)));
    }
    BRMusicController* player() {
        auto* window = musicWindow();
        return window && window->musicCtr() ? &window->musicCtr()->controller() : nullptr;
    }
    std::string title() {
        auto* current = player();
        return current ? current->playTitleBar().title() : std::string();
    }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
};

TEST_F(DesktopMusic, ASongOpenedInTheFileListPlaysFromTheDevice) {
    writeTone("/Music/Morning Song.wav", 440, false);
    writeTone("/Music/Evening Rain.wav", 523, true);
    openDesktop();
    ASSERT_TRUE(input->doubleClick(row("Music")));
    ASSERT_TRUE(waitForFolder("/Music"));

    // A double click on a song: the music window plays it, streamed from the device.
    ASSERT_TRUE(input->doubleClick(row("Evening Rain.wav")));
    ASSERT_TRUE(waitFor([&] { return title() == "Evening Rain.wav"; }, 20));
    BRMusicWindowController* window = musicWindow();
    ASSERT_TRUE(window);
    BRMusicController& music = *player();
    EXPECT_TRUE(music.player() && music.player()->isPlaying());
    ASSERT_TRUE(waitFor([&] { return music.playControlBar().progressValue() > 0; }, 10));
    EXPECT_EQ(window->window().get_title(), "Evening Rain.wav");
    ASSERT_EQ(window->myMusics().size(), 1u);
    EXPECT_EQ(window->myMusics()[0].diskPath, "/Music/Evening Rain.wav");
    // The device was asked for the song's address and the song's bytes were read from it.
    bool asked = false;
    for (const json& request : files->addressRequests()) {
        asked = asked || request.value("paths", json()) == json::array({"/Music/Evening Rain.wav"});
    }
    EXPECT_TRUE(asked);
    EXPECT_FALSE(files->rangesSeen().empty());
    // The page heard that the file was handed on.
    ASSERT_EQ(requests[1].size(), 1u);
    EXPECT_EQ(requests[1][0]["file_list"][0]["path"], "/Music/Evening Rain.wav");
    // No window manager runs under Xvfb: put the music window where the page's file list stays
    // in sight, as a person would.
    testing_support::placeWindow(GTK_WIDGET(window->handle()), 300, 390);
    ASSERT_TRUE(waitFor([&] { return music.turntable().rotateValue() <= -M_PI / 4; }, 10));
    testing_support::spinFor(0.3);
    EXPECT_TRUE(shell_ui_test::saveScreenshot(window->window(), "music-from-desktop-playing"));
    EXPECT_TRUE(testing_support::saveScreenPicture(window->window().get_display(),
                                                   "music-from-desktop-screen"));

    // Two songs chosen in the list and opened with the Open button: the same window takes the
    // new list, in the page's order, and plays its first song.
    ASSERT_TRUE(input->click(row("Morning Song.wav")));
    ASSERT_TRUE(input->click(row("Evening Rain.wav"), GDK_CONTROL_MASK));
    ASSERT_TRUE(input->click("#files-open"));
    ASSERT_TRUE(waitFor([&] { return window->myMusics().size() == 2; }, 20));
    EXPECT_EQ(musicWindow(), window) << "an open music window is reused";
    EXPECT_EQ(window->myMusics()[0].name, "Evening Rain.wav");
    EXPECT_EQ(window->myMusics()[1].name, "Morning Song.wav");
    ASSERT_TRUE(waitFor([&] { return title() == "Evening Rain.wav"; }, 20));
    EXPECT_EQ(music.musicIndex(), 0);

    XPointer pointer(window->musicCtr()->playControlBar().playListBtn());
    ASSERT_TRUE(pointer.available());
    pointer.click(18, 18);
    ZMMusicListBar& panel = window->musicCtr()->musicListBar();
    ASSERT_TRUE(waitFor([&] {
        return !music.musicListBar().isHidden() && !music.musicListBar().isAnimation() &&
               panel.slideOffset() == 0 && panel.rowAt(1);
    }));
    const std::string format =
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("total_music_number");
    EXPECT_EQ(panel.totalMusicCountLab().get_text().raw(),
              ZMFunctionTools::formatWithObjects(format, {"2"}));
    testing_support::spinFor(0.3);
    EXPECT_TRUE(shell_ui_test::saveScreenshot(window->window(), "music-from-desktop-playlist"));

    // A file with a music name that holds no audio fails: the title says so and nothing moves on.
    ASSERT_TRUE(input->doubleClick(row("song.mp3")));
    const std::string failed =
        "song.mp3(" +
        ZMFunctionTools::shareFunctionTools().localizedStringFromKeyString("music_play_fail") + ")";
    ASSERT_TRUE(waitFor([&] { return title() == failed; }, 20)) << title();
    EXPECT_EQ(music.playControlBar().playLook().image, "music_start");
    EXPECT_EQ(music.musicIndex(), 0);
}

}  // namespace
