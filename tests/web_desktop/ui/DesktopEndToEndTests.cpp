// The desktop page end to end under Xvfb against the simulated demo device, driven as a person
// drives it (real clicks and keys in the pages and the file chooser, nothing called on the page's
// functions): sign in, change the settings, browse the user's own space, download a file into the
// download folder, upload one through the chooser, open a picture and a video (the video window
// plays it from the device), sign out; then start anew, dark
// and in the language chosen, find the settings kept, open a folder with Enter and switch to the
// account's other device from the account menu. Screenshots of the file browser, the
// transfers, the settings and the account menu go to build/screenshots/ in light English and in
// dark Chinese.
#include "app/ProgramServices.h"
#include "media/BRMoviePlayerController.h"
#include "media/BRVlcVideoEngine.h"
#include "media/ui/BRMoviePlayerWindowController.h"
#include "media/ui/BRVideoFrameView.h"
#include "platform/Folders.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimDemoFiles.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"
#include "support/TransferTestSupport.h"
#include "support/ui/PageStages.h"
#include "support/ui/ScreenPicture.h"
#include "support/ui/XTestPointer.h"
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

WKJSWebView* bridgeOf(ShellPageHost* host) {
    auto* view = host ? dynamic_cast<WebKitPageView*>(host->pageView()) : nullptr;
    return view ? &view->bridgeView() : nullptr;
}

// The first file named `name` anywhere under `folder`, or "".
std::string findFile(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error) && it->path().filename() == name) return it->path();
    }
    return {};
}

// The demo as a person meets it: the account, its device and the device's own files.
class DesktopEndToEnd : public testing_support::DemoProgramTest {
  protected:
    void SetUp() override {
        testing_support::DemoProgramTest::SetUp();
        // No sound card here.
        BRVlcVideoEngine::setExtraArguments({"--aout=adummy"});
    }
    void TearDown() override {
        BRMoviePlayerController::resetVideoEngineForTesting();
        BRVlcVideoEngine::setExtraArguments({});
        testing_support::DemoProgramTest::TearDown();
    }

    static std::function<WKJSWebView*()> loginView(AppRun& app) {
        return [&app]() -> WKJSWebView* {
            auto window = app.window(E::Login);
            return window ? bridgeOf(window->pageHost()) : nullptr;
        };
    }
    static std::function<WKJSWebView*()> desktopView(AppRun& app) {
        return [&app]() -> WKJSWebView* {
            auto window = app.window(E::Main);
            auto* host =
                window ? dynamic_cast<ZMWebViewController*>(window->contentHost()) : nullptr;
            return host ? &host->webView() : nullptr;
        };
    }

    // Runs the program: signs in with the demo account the login form offers, opens its
    // device, takes the stages `onDesktop` makes for the desktop page, and quits.
    int runSignedIn(const std::function<Stages(AppRun&, PageStages&)>& onDesktop) {
        AppRun app;
        PageStages login(loginView(app));
        PageStages page(desktopView(app));
        Stages stages = {
            login.until("document.body.dataset.loginReady || ''", "1"),
            login.click("#login-submit"), login.until("document.body.dataset.loginStep", "devices"),
            login.click(".device-row[data-device-id=\"sim-dev-001\"] .device-connect")};
        for (auto& stage : onDesktop(app, page)) stages.push_back(std::move(stage));
        stages.push_back([&] {
            app.app->terminate();
            return true;
        });
        stages.push_back(pause(30));
        return app.run(stages, 55);
    }

    // Until the desktop page shows folder `path` whole.
    static std::function<bool()> showsFolder(PageStages& page, const std::string& path) {
        return page.until(
            "(function(){var f = window.DesktopPage && DesktopPage.files();"
            "return f && f.path === " +
                nlohmann::json(path).dump() +
                " && f.state === 'ready' && f.loaded === f.total ? 'yes' : '';})()",
            "yes");
    }
    // From folder `parent` shown, opens its folder `folder` with a double click and selects its
    // entry `name` with a click.
    static Stages selectIn(PageStages& page, const std::string& parent, const std::string& folder,
                           const std::string& name) {
        return {showsFolder(page, parent), page.doubleClick(row(folder)),
                showsFolder(page, parent + "/" + folder), page.click(row(name)),
                page.until("DesktopPage.files().selected.join()", name)};
    }
    static std::string row(const std::string& name) {
        return ".file-row[data-name=" + nlohmann::json(name).dump() + "]";
    }
    static std::string switchState(const std::string& id) {
        return "(function(){var e = document.getElementById('" + id +
               "'); return e && !e.disabled ? e.getAttribute('aria-checked') : '';})()";
    }
    // Until the transfer list has a finished task named `name` (status 5: finished).
    static std::function<bool()> transferDone(PageStages& page, const std::string& name) {
        return page.until("TransferList.tasks().some(function(t){return t.task_name === " +
                              nlohmann::json(name).dump() + " && t.status === 5;}) ? 'yes' : ''",
                          "yes");
    }
    // Opens the account menu, saves it as `shot` and closes it with Escape.
    static Stages accountMenu(PageStages& page, const std::string& shot) {
        return {page.click("#account-button"),
                page.until("document.querySelector('.account-menu') ? 'yes' : ''", "yes"),
                pause(0.3),
                page.shoot(shot),
                page.press(GDK_KEY_Escape),
                page.until("document.querySelector('.account-menu') ? 'yes' : ''", "")};
    }

    // The language, chosen with the keyboard in the settings: 简体中文, two down the list.
    static Stages chooseChinese(PageStages& page) {
        return {page.click("#nav-settings"),
                page.until("document.getElementById('settings-view').dataset.loaded", "1"),
                page.click("#setting-language"),
                pause(0.3),
                page.press(GDK_KEY_Down),
                page.press(GDK_KEY_Down),
                page.press(GDK_KEY_Return),
                page.until("document.documentElement.lang", "zh-Hans")};
    }

    // The video window, while it is open.
    static BRMoviePlayerWindowController* videoWindow() {
        auto shell = ZMFunctionTools::shellServices();
        return dynamic_cast<BRMoviePlayerWindowController*>(BRPlayerWindowController::fromHandle(
            shell ? shell->playerWindow(ShellServices::PlayerWindowKind::Movie) : nullptr));
    }

    // Until `path` holds bytes whose digest is `digest`.
    static std::function<bool()> holds(std::function<std::string()> path, std::string digest) {
        return [path = std::move(path), digest = std::move(digest)] {
            const std::string file = path();
            return !file.empty() && testing_support::sha256OfFile(file) == digest;
        };
    }
};

TEST_F(DesktopEndToEnd, DownloadUploadOpenSettingsAndLogOutThenTheSettingsAfterARestart) {
    const std::string home = sim::SimDemoFiles::kUserSpace;
    const std::string welcome = filesRoot + home + "/Documents/Welcome.pdf";
    const std::string welcomeDigest = testing_support::sha256OfFile(welcome);
    ASSERT_FALSE(welcomeDigest.empty());
    // The file a person uploads, from a folder of their own.
    const std::string outgoing = folders::home() + "/Outgoing/field-notes.bin";
    std::filesystem::create_directories(folders::home() + "/Outgoing");
    testing_support::generateFile(outgoing, 300 * 1024 + 17, 7);
    const std::string outgoingDigest = testing_support::sha256OfFile(outgoing);
    const std::string downloads = folders::userDownloads();

    bool photoShown = false;
    bool videoPlayed = false;
    EXPECT_EQ(
        runSignedIn([&](AppRun& app, PageStages& page) -> Stages {
            Stages stages = {
                // The desktop opens in the user's own space, named by the device's name.
                showsFolder(page, home),
                page.until("document.getElementById('meta-device').textContent", "Study NAS"),
                page.until("document.getElementById('meta-account').textContent",
                           demo->login().account().nickName),
                // Downloads go straight to the download folder from now on.
                page.click("#nav-settings"),
                page.until(switchState("setting-ask-each-time"), "true"),
                page.click("#setting-ask-each-time"),
                page.until(switchState("setting-ask-each-time"), "false"),
                pause(0.3),
                page.shoot("end-to-end-settings-light-en"),
                // A document downloaded from its folder.
                page.click("#nav-files"),
            };
            for (auto& stage : selectIn(page, home, "Documents", "Welcome.pdf")) {
                stages.push_back(std::move(stage));
            }
            Stages download = {
                pause(0.3),
                page.shoot("end-to-end-files-light-en"),
                page.click("#files-download"),
                holds([downloads] { return findFile(downloads, "Welcome.pdf"); }, welcomeDigest),
                transferDone(page, "Welcome.pdf"),
                // A file of the computer uploaded into the folder shown, through the chooser.
                page.click("#files-upload"),
                page.click("#upload-files"),
            };
            for (auto& stage : download) stages.push_back(std::move(stage));
            for (auto& stage : shell_ui_test::chooseInChooser(outgoing))
                stages.push_back(std::move(stage));
            const std::string uploaded = files->localPath(home + "/Documents/field-notes.bin");
            Stages more = {
                holds([uploaded] { return uploaded; }, outgoingDigest),
                transferDone(page, "field-notes.bin"),
                pause(0.5),
                page.shoot("end-to-end-transfers-light-en"),
                // A picture opened from its folder shows in the photo window.
                page.click("#files-up"),
                showsFolder(page, home),
                page.doubleClick(row("Pictures")),
                showsFolder(page, home + "/Pictures"),
                page.doubleClick(row("Sunset.jpg")),
                [&] {
                    auto photo = app.window(E::Photo);
                    photoShown = photo && photo->isVisible();
                    return photoShown;
                },
                pause(1),
                [&] {
                    return testing_support::saveScreenPicture(Gdk::Display::get_default(),
                                                              "end-to-end-photo-window");
                },
                // Escape closes it again, and the desktop is in reach.
                [&] {
                    testing_support::XKeyboard(app.window(E::Photo)->gtkWindow())
                        .press(GDK_KEY_Escape);
                    return true;
                },
                [&] { return !app.window(E::Photo) || !app.window(E::Photo)->isVisible(); },
                // No window manager here: the focus goes back to the desktop as one would
                // give it.
                [&] {
                    testing_support::XKeyboard(app.window(E::Main)->gtkWindow())
                        .press(GDK_KEY_Shift_L);
                    return true;
                },
            };
            for (auto& stage : more) stages.push_back(std::move(stage));
            // A video selected in its folder and opened with the Open button plays in the video
            // window as it streams from the device.
            stages.push_back(page.click("#files-up"));
            for (auto& stage : selectIn(page, home, "Videos", "Waves.mp4")) {
                stages.push_back(std::move(stage));
            }
            Stages video = {
                page.click("#files-open"),
                [&] {
                    BRMoviePlayerWindowController* window = videoWindow();
                    BRVideoEngine* engine =
                        window ? window->playerVC().controller().player() : nullptr;
                    videoPlayed = engine && engine->isPlaying() &&
                                  BRVideoFrameView::shared().framesShown() > 0;
                    return videoPlayed;
                },
                // The pointer moved over the picture brings the bars in, as for a person.
                [&] {
                    BRMoviePlayerView& player = videoWindow()->playerVC();
                    testing_support::XPointer(player).moveTo(player, player.get_width() / 2.0,
                                                             player.get_height() / 2.0);
                    return true;
                },
                [&] { return !videoWindow()->playerVC().barsHidden(); },
                pause(0.6),
                [&] {
                    return testing_support::saveScreenPicture(Gdk::Display::get_default(),
                                                              "end-to-end-video-window");
                },
                [&] {
                    gtk_window_close(GTK_WINDOW(ZMFunctionTools::shellServices()->playerWindow(
                        ShellServices::PlayerWindowKind::Movie)));
                    return true;
                },
                [] { return BRPlayerWindowController::liveCount() == 0; },
                [&] {
                    testing_support::XKeyboard(app.window(E::Main)->gtkWindow())
                        .press(GDK_KEY_Shift_L);
                    return true;
                },
            };
            for (auto& stage : video) stages.push_back(std::move(stage));
            for (auto& stage : accountMenu(page, "end-to-end-account-light-en")) {
                stages.push_back(std::move(stage));
            }
            for (auto& stage : chooseChinese(page)) stages.push_back(std::move(stage));
            Stages last = {
                // Signing out from the account menu leads back to the login window.
                page.click("#account-button"),
                page.click("#menu-log-out"),
                [&] { return !app.window(E::Main) && app.loginPageShown(); },
            };
            for (auto& stage : last) stages.push_back(std::move(stage));
            return stages;
        }),
        0);
    EXPECT_TRUE(photoShown);
    EXPECT_TRUE(videoPlayed);

    // The choices are in the preferences file the next start reads.
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    std::ifstream stored(testing_support::sandboxRoot() + "/config/Orvalle/preferences.json");
    std::stringstream text;
    text << stored.rdbuf();
    EXPECT_NE(text.str().find("zh-Hans"), std::string::npos) << text.str();

    // Started anew in a dark desktop, the program shows the language and the settings chosen.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_EQ(runSignedIn([&](AppRun&, PageStages& page) -> Stages {
                  Stages stages = {
                      showsFolder(page, home),
                      page.until("document.documentElement.lang", "zh-Hans"),
                      page.until("document.getElementById('nav-files').textContent", "文件"),
                      // A folder opened from the keyboard: selected, then Enter.
                      page.click(row("Documents")),
                      page.until("DesktopPage.files().selected.join()", "Documents"),
                      page.press(GDK_KEY_Return),
                      showsFolder(page, home + "/Documents"),
                      page.click(row("field-notes.bin")),
                      page.until("DesktopPage.files().selected.join()", "field-notes.bin"),
                      pause(0.3),
                      page.shoot("end-to-end-files-dark-zh"),
                      transferDone(page, "Welcome.pdf"),
                      page.shoot("end-to-end-transfers-dark-zh"),
                      page.click("#nav-settings"),
                      page.until(switchState("setting-ask-each-time"), "false"),
                      pause(0.3),
                      page.shoot("end-to-end-settings-dark-zh"),
                  };
                  for (auto& stage : accountMenu(page, "end-to-end-account-dark-zh")) {
                      stages.push_back(std::move(stage));
                  }
                  // The account's other device, chosen in the account menu: the page comes
                  // back for it, named by it, in the user's own space there.
                  Stages other = {
                      page.click("#account-button"),
                      page.click(std::string("#device-") + sim::SimDemoDevice::kSecondDeviceId),
                      page.until("document.getElementById('meta-device').textContent",
                                 sim::SimDemoDevice::kSecondDeviceName),
                      showsFolder(page, home),
                      pause(0.3),
                      page.shoot("end-to-end-second-device-dark-zh"),
                  };
                  for (auto& stage : other) stages.push_back(std::move(stage));
                  return stages;
              }),
              0);
}

// A folder this program cannot write into, chosen as the download folder in the settings'
// chooser, is refused in a sentence and the folder shown stays the download folder; one it can
// write into is taken. The chooser says what it is for and its button what it does.
TEST_F(DesktopEndToEnd, ADownloadFolderThatCannotBeWrittenIsRefusedAndTheOldOneStaysInSight) {
    const std::string home = sim::SimDemoFiles::kUserSpace;
    const std::string before = ZMFunctionTools::downloadPath();
    const std::string name = std::filesystem::path(before).filename();
    const std::string blocked = folders::home() + "/Shared";
    std::filesystem::create_directories(blocked);
    // Modes bind everyone but the superuser; a file where the downloads' folder would go stops
    // the superuser too.
    testing_support::writeFile(blocked + "/" + name, "in the way");
    std::filesystem::permissions(
        blocked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string archive = folders::home() + "/Archive";
    std::filesystem::create_directories(archive);
    const std::string subtitle =
        "document.getElementById('setting-download-folder-subtitle').textContent";
    const std::string notice = "DesktopPage.notice() ? DesktopPage.notice().text : ''";
    std::string title, accept;
    auto chooserSays = [&] {
        GtkWindow* chooser = shell_ui_test::shownFileChooser();
        if (!chooser) return false;
        title = gtk_window_get_title(chooser) ? gtk_window_get_title(chooser) : "";
        GtkWidget* button = shell_ui_test::findWidget(GTK_WIDGET(chooser), [](GtkWidget* w) {
            return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
                   std::string(gtk_button_get_label(GTK_BUTTON(w))).find("Folder") !=
                       std::string::npos;
        });
        accept = button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
        return true;
    };

    EXPECT_EQ(
        runSignedIn([&](AppRun&, PageStages& page) -> Stages {
            Stages stages = {
                showsFolder(page, home),
                page.click("#nav-settings"),
                page.until(subtitle, before),
                page.until("document.getElementById('setting-download-folder-where')"
                           ".textContent",
                           "New downloads are saved in this folder. When you choose "
                           "another place, a folder named “" +
                               name + "” is made there for them."),
                page.click("#setting-download-folder-change"),
                chooserSays,
            };
            for (auto& stage : shell_ui_test::chooseInChooser(blocked))
                stages.push_back(std::move(stage));
            Stages refused = {
                page.until(notice,
                           "That folder cannot be used. This program may not save "
                           "files in “" +
                               blocked + "/" + name + "”. Downloads still go to the folder shown."),
                page.until(subtitle, before),
                pause(0.3),
                page.shoot("settings-download-folder-refused-light-en"),
                // Read and put away, as a person does: the row underneath shows the old folder.
                page.click(".toast-close"),
                page.until("document.getElementById('toast').hidden ? 'yes' : ''", "yes"),
                page.until(subtitle, before),
                page.click("#setting-download-folder-change"),
            };
            for (auto& stage : refused) stages.push_back(std::move(stage));
            for (auto& stage : shell_ui_test::chooseInChooser(archive))
                stages.push_back(std::move(stage));
            stages.push_back(page.until(subtitle, archive + "/" + name));
            stages.push_back(page.until(notice, "Downloads now go to " + archive + "/" + name));
            return stages;
        }),
        0);
    EXPECT_EQ(title, "Choose a Folder for Downloads");
    EXPECT_EQ(accept, "Use This Folder");
    EXPECT_EQ(ZMFunctionTools::downloadPath(), archive + "/" + name);
    EXPECT_TRUE(std::filesystem::is_regular_file(blocked + "/" + name));
    std::filesystem::permissions(blocked, std::filesystem::perms::owner_all);
}

}  // namespace
