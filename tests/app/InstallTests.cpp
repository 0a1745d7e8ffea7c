// Delivery: `cmake --install` into a temporary prefix puts the program, its resources, the desktop
// entry, valid AppStream metadata and the icon where the desktop finds them; the prefix, moved
// elsewhere, runs on its own with the source tree out of reach (hidden behind an empty folder in a
// mount namespace of its own): it signs in on the demo and reaches the desktop page. Every file
// of the resources is installed, and the player windows draw their pictures from the prefix.
#include "media/BRMoviePlayerController.h"
#include "media/MediaFixtures.h"
#include "media/VLCAudioEngine.h"
#include "media/ui/BRGtkPlayerWindowFactory.h"
#include "media/ui/BRMoviePlayerWindowController.h"
#include "media/ui/BRMusicControllerView.h"
#include "media/ui/BRMusicCoverDeskView.h"
#include "media/ui/BRMusicPlayerControlBar.h"
#include "media/ui/BRMusicWindowController.h"
#include "media/ui/ZMMusicListBar.h"
#include "services/ZMFunctionTools.h"
#include "support/FakeShell.h"
#include "support/TestSupport.h"
#include "tests/media/MoviePlayerFakes.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The result of one command. The status stays -1 when the program did not start or was ended by a
// signal, so a check against 0 fails in both cases.
struct Ran {
    bool started = false;
    int status = -1;
    std::string out;
};

// Runs a command to its end. An env item with "=" sets a variable, split at the first one, so
// "A=b=c" gives A the value "b=c"; an item without "=" removes that variable.
Ran runSync(const std::vector<std::string>& command, const std::vector<std::string>& env = {}) {
    std::vector<char*> argv;
    // The pointers borrow the strings in command, which must stay unchanged until the spawn
    // returns. The null added after them ends the list.
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    // This is a copy, so the test's own environment is left alone. Setting or unsetting may move
    // the array, hence the reassignment at each step.
    gchar** envp = g_get_environ();
    for (const auto& pair : env) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) {
            envp = g_environ_unsetenv(envp, pair.c_str());
        } else {
            envp = g_environ_setenv(envp, pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(),
                                    TRUE);
        }
    }
    Ran ran;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    ran.started = g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                               &out, &err, &status, nullptr);
    g_strfreev(envp);
    // Both pointers are still null if the spawn failed. The error output follows the whole
    // standard output, so the order between the two is lost.
    ran.out = std::string(out ? out : "") + (err ? err : "");
    g_free(out);
    g_free(err);
    if (ran.started && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    return ran;
}

TEST(Install, APrefixHoldsWhatTheDesktopNeedsAndRunsWithoutTheSourceTree) {
    const std::string sandbox = testing_support::sandboxRoot();
    const std::string prefix = sandbox + "/prefix";
    Ran install =
        runSync({ORVALLE_CMAKE_COMMAND, "--install", ORVALLE_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out;

    for (const char* file :
         {"bin/orvalle", "share/orvalle/webProduct/rozo/index.html",
          "share/orvalle/ui/Login_nim.ui", "share/orvalle/locale/Base.lproj/Localizable.strings",
          "share/orvalle/locale/zh-Hans.lproj/Localizable.strings",
          "share/orvalle/bridge/EasyJS.js", "share/applications/com.orvalle.desktop.desktop",
          "share/metainfo/com.orvalle.desktop.metainfo.xml",
          "share/icons/hicolor/scalable/apps/com.orvalle.desktop.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + file)) << file;
    }
    // Nothing of the build or the tests goes with it.
    EXPECT_FALSE(fs::exists(prefix + "/bin/orvalle-sim"));
    EXPECT_FALSE(fs::exists(prefix + "/share/orvalle/desktop"));
    // The desktop entry names the program and its icon; the metadata passes AppStream's checks.
    const std::string entry =
        testing_support::readFile(prefix + "/share/applications/com.orvalle.desktop.desktop");
    // The newlines on both sides demand the whole line: "Exec=orvalle --flag" would not match.
    EXPECT_NE(entry.find("\nExec=orvalle\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=com.orvalle.desktop\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=com.orvalle.desktop\n"), std::string::npos) << entry;
    // With --no-net the validation does not depend on reaching the web addresses in the metadata.
    Ran validate = runSync({"appstreamcli", "validate", "--no-net",
                            prefix + "/share/metainfo/com.orvalle.desktop.metainfo.xml"});
    ASSERT_TRUE(validate.started) << "appstreamcli is missing (Debian package appstream)";
    EXPECT_EQ(validate.status, 0) << validate.out;

    // Moved elsewhere, the prefix still runs: signed in on the demo by itself, it reaches the
    // desktop page and quits.
    const std::string moved = sandbox + "/elsewhere";
    // After the rename nothing is left at the old prefix, so an absolute path fixed at install
    // time would lead nowhere.
    fs::rename(prefix, moved);
    const std::string settings = sandbox + "/demo-settings.json";
    GPid simulator = 0;
    gchar* simArgv[] = {
        const_cast<gchar*>(ORVALLE_SIM_EXECUTABLE), const_cast<gchar*>("--demo-auto-sign-in"),
        const_cast<gchar*>("--settings-out"), const_cast<gchar*>(settings.c_str()), nullptr};
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status to this test, which collects it with
    // waitpid() below.
    ASSERT_TRUE(g_spawn_async(
        nullptr, simArgv, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
        nullptr, &simulator, nullptr));
    // The program is pointed at this settings file, so it must exist before the program starts.
    ASSERT_TRUE(testing_support::waitFor([&] { return fs::exists(settings); }, 20));

    // The source tree (with the build folder in it) is hidden behind an empty folder.
    const std::string source = fs::path(ORVALLE_SOURCE_RESOURCES_DIR).parent_path().string();
    const std::string empty = sandbox + "/empty";
    fs::create_directories(empty);
    const std::string program = moved + "/bin/orvalle";
    std::vector<std::string> command = {program};
    // Mounting over the source tree needs root. Other users run the program directly, with the
    // tree still visible.
    const bool hide = geteuid() == 0;
    if (hide) {
        // The private mount namespace keeps the bind mount away from the rest of the system. After
        // the script, "sh" fills $0, then $1 is the empty folder, $2 the source tree and $3 the
        // program; passed as arguments, paths with spaces stay whole. If the mount fails or the
        // resources can still be seen, the chain stops with a non-zero status. The exec makes the
        // program's own status the one that runSync() returns.
        command = {"unshare",
                   "--mount",
                   "--propagation",
                   "private",
                   "sh",
                   "-c",
                   "mount --bind \"$1\" \"$2\" && test ! -e \"$2/resources\" && exec \"$3\"",
                   "sh",
                   empty,
                   source,
                   program};
    }
    // The bare last name removes ORVALLE_RESOURCES_DIR, so a value set for the test run cannot
    // steer the program to other resources. G_MESSAGES_DEBUG lets the debug messages of the
    // Orvalle log domain into the output searched below.
    Ran run = runSync(command, {"ORVALLE_SETTINGS=" + settings, "ORVALLE_QUIT_AFTER_DESKTOP_LOAD=1",
                                "G_MESSAGES_DEBUG=Orvalle", "ORVALLE_RESOURCES_DIR"});
    kill(simulator, SIGTERM);
    int simStatus = 0;
    waitpid(simulator, &simStatus, 0);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Setting document root: " + moved + "/share/orvalle/webProduct"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("desktop page loaded; quitting as asked"), std::string::npos) << run.out;
    // This also holds when the tree was not hidden: the output must not mention the source
    // resources at all.
    EXPECT_EQ(run.out.find(source + "/resources"), std::string::npos) << run.out;
    if (!hide) std::printf("the source tree could not be hidden (not root): not hidden\n");
}

// Every file of the resources but the desktop files, relative to the resources folder.
std::vector<std::string> resourceFiles(const std::string& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).string();
        // Matches at the start of the path only: "desktop/a.svg" is skipped, while
        // "ui/desktop/a.svg" and "desktop.txt" are kept.
        if (relative.rfind("desktop/", 0) == 0) continue;
        files.push_back(relative);
    }
    // The directory iterator gives no fixed order, and the two lists are compared element by
    // element.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Install, EveryResourceGoesWithTheProgramAndThePlayersDrawFromThePrefix) {
    const std::string prefix = testing_support::sandboxRoot() + "/prefix";
    Ran install =
        runSync({ORVALLE_CMAKE_COMMAND, "--install", ORVALLE_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out;
    const std::string installed = prefix + "/share/orvalle";
    const std::vector<std::string> expected = resourceFiles(ORVALLE_SOURCE_RESOURCES_DIR);
    ASSERT_FALSE(expected.empty());
    // Equality works both ways: a file left out of the install fails, and so does one that the
    // source does not have. Only names are compared, not contents.
    EXPECT_EQ(resourceFiles(installed), expected);

    // The player windows read their pictures from the prefix alone (the variable goes with the
    // test, whatever its outcome).
    setenv("ORVALLE_RESOURCES_DIR", installed.c_str(), 1);
    // A scope guard: the pointer is a string literal, so the deleter frees nothing and just unsets
    // the variable, even when an ASSERT returns early.
    std::unique_ptr<const char, void (*)(const char*)> restore(
        "ORVALLE_RESOURCES_DIR", [](const char* name) { unsetenv(name); });
    gtk_init();
    // No Gtk::Application is created here, so gtkmm's type wrappers have to be registered by hand.
    Gtk::init_gtkmm_internals();
    auto shell = std::make_shared<FakeShell>();
    // The shell, the window factory and the engines are put in place before the first file is
    // opened, since opening goes through them.
    ZMFunctionTools::setShellServices(shell);
    BRGtkPlayerWindowFactory::install();
    // The dummy audio output lets the song open on a machine without a sound device.
    VLCAudioEngine::setInstanceArguments({"--aout=adummy"});
    auto engine = std::make_shared<FakeVideoEngine>();
    BRMoviePlayerController::setVideoEngineFactory([engine] { return engine; });
    BRMoviePlayerController::resetVideoEngineForTesting();
    using Kind = ShellServices::PlayerWindowKind;

    const std::string song = testing_support::sandboxRoot() + "/home/Song.wav";
    fs::create_directories(fs::path(song).parent_path());
    ASSERT_TRUE(media_fixture::writeToneWav(song, 3, 440, {}));
    ASSERT_EQ(openThroughFileViewing(nlohmann::ordered_json::array({{{"path", song}}})), 0);
    // The cast gives null for a missing window as well as for one of another kind, and the
    // assertion below catches both.
    auto* music = dynamic_cast<BRMusicWindowController*>(
        BRPlayerWindowController::fromHandle(shell->playerWindow(Kind::Music)));
    ASSERT_TRUE(music);
    // A width above zero shows that the view has been laid out, not merely created.
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return music->musicCtr() && music->musicCtr()->get_width() > 0; }));
    BRMusicControllerView& view = *music->musicCtr();
    EXPECT_TRUE(view.coverDeskView().bigCover()) << "the turntable's record";
    EXPECT_TRUE(view.playControlBar().controlBtn().normalImage()) << "the play button";
    EXPECT_TRUE(view.playControlBar().playListBtn().normalImage()) << "the playlist button";
    EXPECT_TRUE(view.musicListBar().cleanBtn().normalImage()) << "the playlist's clear button";
    gtk_window_close(music->handle());

    const std::string clip = testing_support::sandboxRoot() + "/home/Clip.mp4";
    // One letter is no playable video; the fake engine set above takes the place of real decoding.
    testing_support::writeFile(clip, "x");
    ASSERT_EQ(openThroughFileViewing(nlohmann::ordered_json::array({{{"path", clip}}})), 0);
    auto* movie = dynamic_cast<BRMoviePlayerWindowController*>(
        BRPlayerWindowController::fromHandle(shell->playerWindow(Kind::Movie)));
    ASSERT_TRUE(movie);
    BRMoviePlayerView& player = movie->playerVC();
    ASSERT_TRUE(testing_support::waitFor([&] { return player.get_mapped(); }));
    EXPECT_TRUE(player.controlBar().fullScreenBtn().normalImage()) << "the full-screen button";
    EXPECT_TRUE(player.centerStartBtn().normalImage()) << "the big play button";
    gtk_window_close(movie->handle());
    // Closing may finish only on later turns of the main loop, so the windows are waited for
    // before the factory and shell they were opened with are taken away.
    EXPECT_TRUE(
        testing_support::waitFor([] { return BRPlayerWindowController::liveCount() == 0; }));

    // Both were set through static calls and would otherwise carry over into later tests in this
    // process.
    BRPlayerWindowFactory::setShared(nullptr);
    ZMFunctionTools::setShellServices(nullptr);
}

}  // namespace
