// The device's roads of the desktop page end to end under Xvfb against the simulated demo device,
// taken as a person takes them (clicks and keys in the page; the program's pickers answered with
// what the person picks): the wallpaper behind the desktop, kept over a restart; pictures
// uploaded into the device's photo album; a container's log exported to a folder; the device's
// default disk changed; the movie wall playing in the player application chosen in the settings
// when the device asks for it, and in the video window once the built-in player is chosen back;
// and a finished download's local copy removed from the transfers panel. Screenshots of each new
// view go to build/screenshots/ in light English and in dark Chinese.
#include "media/BRMoviePlayerController.h"
#include "media/BRPlayerApplicationTask.h"
#include "media/BRVlcVideoEngine.h"
#include "media/ui/BRMoviePlayerWindowController.h"
#include "platform/Folders.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimDemoFiles.h"
#include "sim/SimFileServices.h"
#include "support/TestSupport.h"
#include "support/TransferTestSupport.h"
#include "support/ui/PageStages.h"
#include "tests/app/AppRun.h"
#include "tests/web_desktop/ui/DemoProgramTest.h"
#include "web_desktop/ui/WebKitPageView.h"
#include "web_desktop/ui/ZMWebViewController.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using shell_ui_test::AppRun;
using shell_ui_test::E;
using shell_ui_test::pause;
using testing_support::PageStages;
using Stages = std::vector<std::function<bool()>>;

// A file that can't be opened gives an empty text instead of an error, so a stage that compares
// the result with expected text is simply not met while the file doesn't exist.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes `more` by value, so a braced list or another helper's result can be passed in and its
// stages moved out of this private copy. The order is kept, which matters because each stage
// relies on the ones before it.
void append(Stages& to, Stages more) {
    for (auto& stage : more) to.push_back(std::move(stage));
}

// Each test hands runSignedIn a function that makes its stages. The simulated device belongs to
// the fixture, not to a run, so a test can start the program twice against the same device and can
// check what the device recorded once the program has ended.
class DesktopDeviceRoads : public testing_support::DemoProgramTest {
  protected:
    void SetUp() override {
        // Must come first: it starts the simulator and fills `filesRoot`, and the upload services
        // below are built from both.
        testing_support::DemoProgramTest::SetUp();
        // VLC's dummy audio output lets the movie play without a sound device. The setting is
        // static and outlasts the fixture, so TearDown clears it again.
        BRVlcVideoEngine::setExtraArguments({"--aout=adummy"});
        uploads = std::make_unique<sim::SimFileServices>(simulator);
        // Wallpapers land beside the device's other files, in the `wallpaper` folder under
        // `filesRoot`, where the wallpaper test looks for them.
        uploads->storeWallpapersUnder(filesRoot);
        // Each log carries its container's own id, so an exported file also proves that the right
        // container was asked: c0ffee02 gives "log of c0ffee02", then "line two".
        for (const auto& container : sim::SimDemoDevice::containers()) {
            const std::string id = container["id"];
            uploads->setContainerLog(id, "log of " + id + "\nline two\n");
        }
    }
    void TearDown() override {
        // The player application, the video engine and its arguments are reached through shared or
        // static state, so they are put back here or they would carry over into the next test. The
        // base fixture's own clean-up comes last.
        ZMFunctionTools::shareFunctionTools().appTask().terminate();
        BRMoviePlayerController::resetVideoEngineForTesting();
        BRVlcVideoEngine::setExtraArguments({});
        testing_support::DemoProgramTest::TearDown();
    }

    // Null until the main window exists and holds a ZMWebViewController. PageStages gets a
    // function that calls this, not a pointer, because the stages are made before the program has
    // opened any window.
    static WKJSWebView* desktopOf(AppRun& app) {
        auto window = app.window(E::Main);
        auto* host = window ? dynamic_cast<ZMWebViewController*>(window->contentHost()) : nullptr;
        return host ? &host->webView() : nullptr;
    }
    // The login window keeps its page behind a page host and not as window content, hence the
    // different way in. Each step may be null while the window is being set up, and then the
    // result is null too.
    static WKJSWebView* loginOf(AppRun& app) {
        auto window = app.window(E::Login);
        auto* host = window ? window->pageHost() : nullptr;
        auto* view = host ? dynamic_cast<WebKitPageView*>(host->pageView()) : nullptr;
        return view ? &view->bridgeView() : nullptr;
    }

    // Runs the program: signs in with the demo account, opens its device, takes the stages
    // `onDesktop` makes for the desktop page, and quits.
    int runSignedIn(const std::function<Stages(AppRun&, PageStages&)>& onDesktop) {
        // A new AppRun for each call is what makes a second call a restart. The page helpers and
        // many stages refer to `app`, so it has to outlive the list; all of them stay in this
        // function until the run returns.
        AppRun app;
        PageStages login([&app] { return loginOf(app); });
        PageStages page([&app] { return desktopOf(app); });
        // Each click waits for a sign that the page is ready for it: `loginReady` before the
        // submit button, the `devices` step before the device row. The `nav-files` element then
        // marks the desktop page as present. Scripts turn a missing value into '' so that there is
        // a text to compare.
        Stages stages = {login.until("document.body.dataset.loginReady || ''", "1"),
                         login.click("#login-submit"),
                         login.until("document.body.dataset.loginStep", "devices"),
                         login.click(".device-row[data-device-id=\"sim-dev-001\"] .device-connect"),
                         page.until("document.getElementById('nav-files') ? 'yes' : ''", "yes")};
        // `onDesktop` is called here, while the list is being made and before the program runs. It
        // may only make stages: a plain value it reads is fixed now, and whatever has to be looked
        // at during the run belongs inside a stage's own function.
        append(stages, onDesktop(app, page));
        stages.push_back([&] {
            app.app->terminate();
            return true;
        });
        stages.push_back(pause(30));
        return app.run(stages, 80);
    }

    // A stage that makes the program's next pickers answer `chosen`, as the person picking.
    static std::function<bool()> picks(AppRun& app, std::vector<std::string> chosen) {
        // The answer is set when the stage runs, so this stage must stand before the click that
        // opens the picker. `chosen` is copied because the stage runs long after this call has
        // returned. The answer stays in force until another such stage replaces it.
        return [&app, chosen] {
            app.platform->answerPanels = true;
            app.platform->panelAnswer = chosen;
            return true;
        };
    }
    // Until the view `id` has been read.
    static std::function<bool()> viewRead(PageStages& page, const std::string& view) {
        // `view` is the name of the DesktopPage function that gives the view's state, which can
        // differ from the view's own name: the photos view is read through `album`, giving
        // `DesktopPage.album()`. A state that is still loading doesn't count, even if it was read
        // before.
        return page.until("(function(){var s = DesktopPage." + view +
                              "(); return s && s.read && !s.loading ? 'yes' : '';})()",
                          "yes");
    }
    // `view` names the navigation button and the open view, `reader` the state function for
    // viewRead. For the album this is open(page, "photos", "album"): click `#nav-photos`, wait for
    // the view "photos", then for `album()` to be read.
    static Stages open(PageStages& page, const std::string& view, const std::string& reader) {
        return {page.click("#nav-" + view), page.until("DesktopPage.view()", view),
                viewRead(page, reader)};
    }
    // The flag is a boolean, and String() makes it the text "true" that the stage compares with.
    // The device's part of the settings has its own flag, apart from the `loaded` mark on the
    // settings view.
    static std::function<bool()> deviceRead(PageStages& page) {
        return page.until("String(DesktopPage.settings().device.loaded)", "true");
    }
    // Light English or dark Chinese screenshots of the new views.
    // The view for a screenshot only (the roads to each are taken by clicks in their tests).
    static Stages shown(PageStages& page, const std::string& view, const std::string& reader) {
        return {page.run("DesktopPage.open('" + view + "')"),
                page.until("DesktopPage.view()", view), viewRead(page, reader)};
    }
    // The suffix goes into every screenshot name, so the light English and the dark Chinese tour
    // of one test don't overwrite each other's pictures.
    static Stages tour(PageStages& page, const std::string& suffix) {
        Stages stages;
        append(stages, shown(page, "photos", "album"));
        // An album that has been read may not have its pictures in the grid yet. Waiting for at
        // least one image element, and then a moment for drawing, keeps the screenshot from
        // showing an empty grid.
        append(
            stages,
            {page.until("String(document.querySelectorAll('#album-grid img').length > 0)", "true"),
             pause(0.5), page.shoot("device-roads-photos-" + suffix)});
        append(stages, shown(page, "videos", "videos"));
        append(stages, {pause(0.3), page.shoot("device-roads-videos-" + suffix)});
        append(stages, shown(page, "containers", "containers"));
        append(stages, {pause(0.3), page.shoot("device-roads-containers-" + suffix)});
        // The settings are taken twice because they are longer than one screen: once at the
        // wallpaper setting and once at the very end. The browser limits a scroll position to the
        // largest possible one, so 1e6 reaches the end whatever the height.
        append(stages, {page.run("DesktopPage.open('settings')"), deviceRead(page),
                        page.run("document.getElementById('setting-wallpaper').scrollIntoView()"),
                        pause(0.3), page.shoot("device-roads-settings-" + suffix),
                        page.run("document.getElementById('settings-view').scrollTop = 1e6"),
                        pause(0.3), page.shoot("device-roads-device-" + suffix)});
        return stages;
    }

    // The video window, while it is open.
    static BRMoviePlayerWindowController* videoWindow() {
        // Looked up anew on each call, since the window comes and goes during a run. The result is
        // null if the window isn't a movie window, so callers have to check it before use.
        auto shell = ZMFunctionTools::shellServices();
        return dynamic_cast<BRMoviePlayerWindowController*>(BRPlayerWindowController::fromHandle(
            shell ? shell->playerWindow(ShellServices::PlayerWindowKind::Movie) : nullptr));
    }

    // Built on the base fixture's simulator. Members of a derived class are destroyed before those
    // of its base, so the simulator outlives it.
    std::unique_ptr<sim::SimFileServices> uploads;
};

TEST_F(DesktopDeviceRoads, TheWallpaperShowsBehindTheDesktopAndStaysAfterARestart) {
    const std::string picture = folders::home() + "/Pictures/desk.jpg";
    std::filesystem::create_directories(folders::home() + "/Pictures");
    // The width of 160 is the number the page has to report later, once it has loaded the picture
    // back from the device.
    ASSERT_TRUE(sim::SimDemoFiles::writePicture(picture, 160, 90, 2));
    // The device names the picture it keeps; the page shows it from there.
    std::string kept;
    // Serves as a stage and also fills `kept`, the device path that the second run waits for. The
    // error code form of the iterator lets a wallpaper folder that doesn't exist yet count as
    // empty instead of throwing.
    const auto keptAtDevice = [&] {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(filesRoot + "/wallpaper", error)) {
            kept = "/wallpaper/" + entry.path().filename().string();
        }
        // Comparing hashes keeps a partly written upload from passing, and shows that the device
        // holds the picture unchanged.
        return !kept.empty() && testing_support::sha256OfFile(filesRoot + kept) ==
                                    testing_support::sha256OfFile(picture);
    };
    // The picture behind the desktop's views has loaded from the device: its width.
    const std::string shownWidth =
        "(function(){var c = document.querySelector('.desktop .content');"
        "var m = c && /url\\(\"?([^\")]+)/.exec(getComputedStyle(c).backgroundImage);"
        "if (!m) return ''; if (window.__wallpaper !== m[1]) { window.__wallpaper = m[1];"
        "window.__wallpaperWidth = ''; var i = new Image();"
        "i.onload = function(){ window.__wallpaperWidth = String(i.naturalWidth); };"
        "i.src = m[1]; } return window.__wallpaperWidth;})()";

    // The wallpaper is followed from the picker to the screen: the page names a file directly
    // under /wallpaper/, the device holds the same bytes, and the page loads that file. The width
    // script loads the background address into an image of its own and answers '' until that has
    // finished, so "160" can't come from an address that merely looks right.
    EXPECT_EQ(runSignedIn([&](AppRun& app, PageStages& page) -> Stages {
                  Stages stages = {
                      picks(app, {picture}),
                      page.click("#nav-settings"),
                      page.until("document.getElementById('settings-view')"
                                 ".dataset.loaded",
                                 "1"),
                      page.click("#setting-wallpaper-choose"),
                      page.until("/^\\/wallpaper\\/[^/]+$/.test(document.body.dataset.wallpaper || "
                                 "'') ? 'yes' : ''",
                                 "yes"),
                      keptAtDevice,
                      page.until(shownWidth, "160"),
                      pause(0.5),
                      page.shoot("device-roads-wallpaper-light-en")};
                  append(stages, tour(page, "light-en"));
                  return stages;
              }),
              0);

    // Started anew, dark and in Chinese: the wallpaper is there again.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // `kept` is copied into the stage while this second list is made, which works only because the
    // first run has already ended and filled it. No picture is chosen here, so the wallpaper can
    // only come from what was stored. The two Down keys depend on the order of the languages in
    // the list; the wait for "zh-Hans" catches a wrong choice.
    EXPECT_EQ(runSignedIn([&](AppRun&, PageStages& page) -> Stages {
                  Stages stages = {
                      page.until("document.body.dataset.wallpaper", kept),
                      page.until(shownWidth, "160"),
                      page.click("#nav-settings"),
                      page.until("document.getElementById('settings-view').dataset.loaded", "1"),
                      page.click("#setting-language"),
                      pause(0.3),
                      page.press(GDK_KEY_Down),
                      page.press(GDK_KEY_Down),
                      page.press(GDK_KEY_Return),
                      page.until("document.documentElement.lang", "zh-Hans"),
                      pause(0.5),
                      page.shoot("device-roads-wallpaper-dark-zh")};
                  append(stages, tour(page, "dark-zh"));
                  return stages;
              }),
              0);
}

TEST_F(DesktopDeviceRoads, PicturesUploadedFromThePhotosViewReachTheDevicesAlbum) {
    const std::string picture = folders::home() + "/Pictures/beach.jpg";
    std::filesystem::create_directories(folders::home() + "/Pictures");
    ASSERT_TRUE(sim::SimDemoFiles::writePicture(picture, 320, 200, 1));
    // The path is worked out before the upload, when the file need not exist yet; the stage below
    // compares it with the picture.
    const std::string atDevice = files->localPath(sim::SimDemoDevice::albumPath() + "/beach.jpg");
    EXPECT_EQ(runSignedIn([&](AppRun& app, PageStages& page) -> Stages {
                  Stages stages = open(page, "photos", "album");
                  append(stages,
                         {page.until("DesktopPage.album().folder", sim::SimDemoDevice::albumPath()),
                          picks(app, {picture}), page.click("#album-upload"),
                          [&] {
                              return testing_support::sha256OfFile(atDevice) ==
                                     testing_support::sha256OfFile(picture);
                          },
                          // The album shows it once its upload has finished.
                          page.until("String(DesktopPage.album().items.indexOf('beach.jpg') >= 0)",
                                     "true")});
                  return stages;
              }),
              0);
    // The file in the folder shows only that the bytes arrived. This shows that the device's album
    // was told of an upload as well.
    EXPECT_FALSE(demo->accounts().albumBatches().empty());
}

TEST_F(DesktopDeviceRoads, AContainersLogIsExportedIntoTheChosenFolder) {
    const std::string folder = folders::home() + "/Logs";
    std::filesystem::create_directories(folder);
    // The picker is answered with a folder only, so the file name, the container's id with ".log",
    // has to come from the program.
    const std::string exported = folder + "/c0ffee02.log";
    EXPECT_EQ(runSignedIn([&](AppRun& app, PageStages& page) -> Stages {
                  Stages stages = open(page, "containers", "containers");
                  // The whole text is compared, so an export that is cut short or belongs to
                  // another container doesn't pass.
                  append(stages,
                         {picks(app, {folder}),
                          page.click(".container-row[data-container-id=\"c0ffee02\"] "
                                     ".container-export"),
                          [&] { return contentsOf(exported) == "log of c0ffee02\nline two\n"; }});
                  return stages;
              }),
              0);
}

TEST_F(DesktopDeviceRoads, TheDefaultDiskChangesAtTheDevice) {
    EXPECT_EQ(runSignedIn([&](AppRun&, PageStages& page) -> Stages {
                  // Waiting for sda1 first shows that the later sdb1 is a real change and not the
                  // state the page started with.
                  return {page.click("#nav-settings"),
                          deviceRead(page),
                          page.until("DesktopPage.settings().device.defaultDisk", "sda1"),
                          page.until("document.getElementById('setting-device-binding-subtitle')"
                                     ".textContent",
                                     "Bound to your account, with a default disk."),
                          page.click("#setting-disk-sdb1-default"),
                          page.until("DesktopPage.settings().device.defaultDisk", "sdb1"),
                          page.until("document.querySelector('[data-disk=\"sdb1\"] .disk-default')"
                                     " ? 'yes' : ''",
                                     "yes")};
              }),
              0);
    // The page could show the new disk from its own state. The device's record settles it: exactly
    // one update, for sdb1, and no other.
    EXPECT_EQ(demo->cloudDisks().diskUpdates(), std::vector<std::string>{"sdb1"});
}

TEST_F(DesktopDeviceRoads, TheMovieWallPlaysInTheChosenPlayerOrInTheVideoWindow) {
    // A player application that writes its arguments next to itself.
    const std::string player = folders::home() + "/bin/vlc-recorder";
    std::filesystem::create_directories(folders::home() + "/bin");
    // The script writes one argument per line to its own path with ".args" added, so the test can
    // read what the application was started with without having a real player.
    testing_support::writeFile(player, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    std::filesystem::permissions(player, std::filesystem::perms::owner_all);
    // The device is given the same path that the picker answers with below, so the page's choice
    // and the device's setting agree when the video is played.
    demo->apps().setPlayerSetting(1, player);
    bool videoPlayed = false;
    EXPECT_EQ(
        runSignedIn([&](AppRun& app, PageStages& page) -> Stages {
            Stages stages = {
                picks(app, {player}),
                page.click("#nav-settings"),
                page.until("document.getElementById('settings-view').dataset.loaded", "1"),
                page.click("#setting-player-choose"),
                page.until("DesktopPage.settings().player", player),
            };
            append(stages, open(page, "videos", "videos"));
            // The same video is played twice with only the player setting changed in between. The
            // first click has to start the recorder script, the second has to open the video
            // window.
            append(stages,
                   {page.until("DesktopPage.videos().videos.join()", "Waves.mp4"),
                    page.click(".media-card[data-name=\"Waves.mp4\"] .video-play"),
                    // The device asked for the application: it got the video.
                    [&] {
                        // The arguments file doesn't exist until the script has run, and until
                        // then this reads an empty text. The name is searched for because the
                        // video may be passed as a longer path or address.
                        return contentsOf(player + ".args").find("Waves.mp4") != std::string::npos;
                    },
                    // The built-in player chosen back in the settings plays it in our window.
                    page.click("#nav-settings"),
                    page.until("document.getElementById('settings-view').dataset.loaded", "1"),
                    page.click("#setting-player-built-in"),
                    page.until("DesktopPage.settings().player", ""),
                    [] {
                        // An empty player in the page shows only the page's view of the setting.
                        // The stored path must be gone as well before the video is played again.
                        return UserDefaults::standardUserDefaults()
                            .stringForKey(ZMFunctionTools::kLocalVideoPlayerPathKey)
                            .empty();
                    },
                    page.click("#nav-videos"), page.until("DesktopPage.view()", "videos"),
                    viewRead(page, "videos"),
                    page.click(".media-card[data-name=\"Waves.mp4\"] .video-play"),
                    [&] {
                        // Window and engine are fetched again on each try, because either may
                        // still be missing just after the click.
                        BRMoviePlayerWindowController* window = videoWindow();
                        BRVideoEngine* engine =
                            window ? window->playerVC().controller().player() : nullptr;
                        videoPlayed = engine && engine->isPlaying();
                        return videoPlayed;
                    },
                    [&] {
                        // The stage before has seen the engine playing in this window, so the
                        // shell and the window are there and are used without a check.
                        gtk_window_close(GTK_WINDOW(ZMFunctionTools::shellServices()->playerWindow(
                            ShellServices::PlayerWindowKind::Movie)));
                        return true;
                    },
                    [] { return BRPlayerWindowController::liveCount() == 0; }});
            // The list ends by waiting until no player window is left, so that the program isn't
            // told to quit while the video window is still closing.
            return stages;
        }),
        0);
    EXPECT_TRUE(videoPlayed);
    // There is one play click for each player and each has to ask the device, the built-in one
    // included. Further requests are allowed.
    EXPECT_GE(demo->apps().playerRequests(), 2u);
}

TEST_F(DesktopDeviceRoads, AFinishedDownloadsCopyIsRemovedFromTheTransfersPanel) {
    const std::string home = sim::SimDemoFiles::kUserSpace;
    const std::string downloads = folders::userDownloads();
    std::string local;
    // Encoding the name as JSON adds the quotes and escapes the selector needs: "Documents"
    // becomes `.file-row[data-name="Documents"]`.
    const auto row = [](const std::string& name) {
        return ".file-row[data-name=" + nlohmann::json(name).dump() + "]";
    };
    // The space at the end is needed: a class added after it is looked for inside the finished
    // row, and not on the row itself.
    const std::string finished = ".transfer-row.finished[data-status=\"5\"] ";
    EXPECT_EQ(
        runSignedIn([&](AppRun&, PageStages& page) -> Stages {
            return {
                // Downloads go straight to the download folder.
                page.click("#nav-settings"),
                page.until("document.getElementById('settings-view').dataset.loaded", "1"),
                page.click("#setting-ask-each-time"),
                page.until("document.getElementById('setting-ask-each-time')"
                           ".getAttribute('aria-checked')",
                           "false"),
                page.click("#nav-files"),
                page.until("DesktopPage.files().path", home),
                page.doubleClick(row("Documents")),
                page.until("DesktopPage.files().path", home + "/Documents"),
                page.click(row("Welcome.pdf")),
                page.until("DesktopPage.files().selected.join()", "Welcome.pdf"),
                page.click("#files-download"),
                // Once finished, the row offers its local copy's actions.
                page.until(
                    "document.querySelector('" + finished + ".transfer-local').dataset.local",
                    "here"),
                [&] {
                    std::error_code error;
                    // The search goes through subfolders too, so the test doesn't depend on where
                    // under the download folder the copy lies. An error, such as a folder that
                    // isn't there yet, ends the loop without throwing.
                    for (std::filesystem::recursive_directory_iterator it(downloads, error), end;
                         !error && it != end; it.increment(error)) {
                        if (it->path().filename() == "Welcome.pdf") local = it->path();
                    }
                    // The path has to be found before the copy is removed. The last stage checks
                    // that `local` no longer exists, and with an empty path that would be true at
                    // once and prove nothing.
                    return !local.empty();
                },
                pause(0.3),
                page.shoot("device-roads-transfer-local-light-en"),
                page.click(finished + ".transfer-removeLocal"),
                page.until("document.getElementById('transfer-remove-local-dialog') ? 'yes' : ''",
                           "yes"),
                page.shoot("device-roads-transfer-remove-dialog-light-en"),
                page.click("#transfer-remove-local-confirm"),
                page.until(
                    "document.querySelector('" + finished + ".transfer-local').dataset.local",
                    "gone"),
                [&] { return !std::filesystem::exists(local); },
            };
        }),
        0);
}

}  // namespace
