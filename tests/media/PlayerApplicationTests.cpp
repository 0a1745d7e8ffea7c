// The player application: the supported kinds of the built-in players, judging and choosing a
// player application, and launching it (a fake player written by the test).
#include "media/BRPlayerApplicationTask.h"
#include "media/CrossAssistTool.h"
#include "platform/UserDefaults.h"
#include "services/ZMFunctionTools.h"
#include "support/FakeShell.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

using json = nlohmann::ordered_json;
using testing_support::readFile;
using testing_support::waitFor;

std::string home(const std::string& name) {
    return testing_support::sandboxRoot() + "/home/" + name;
}

// A script that records its arguments (one per line) and its process id, then stays running.
std::string writeFakePlayer(const std::string& name) {
    std::string path = home(name);
    // The order of the script's steps matters: the arguments are written before the process id, so
    // once an id can be read its argument file is complete. exec replaces the shell with sleep
    // under the same id, so the recorded id stays that of the running player.
    testing_support::writeFile(path,
                               "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > \"$0.args.$$\"\n"
                               "echo $$ >> \"$0.pids\"\n"
                               "exec sleep 30\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// The mode decides whether the file passes for an application: the tests use 0755 for an
// executable and 0644 for plain data.
std::string writeFile(const std::string& name, mode_t mode) {
    std::string path = home(name);
    testing_support::writeFile(path, "data");
    ::chmod(path.c_str(), mode);
    return path;
}

// Writes the preference directly, standing in for a choice made through the panel.
void choose(const std::string& path) {
    UserDefaults::standardUserDefaults().setObject(ZMFunctionTools::kLocalVideoPlayerPathKey, path);
}

// A player that never started has no .pids file. The stream then fails to open and the list comes
// back empty, which the launch test relies on.
std::vector<pid_t> launchedPids(const std::string& player) {
    std::vector<pid_t> pids;
    std::ifstream in(player + ".pids");
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// Signal 0 delivers nothing and just asks whether the process exists. An ended child that has not
// been waited for still exists, so this turns true once the child has also been reaped.
bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0;
}

}  // namespace

TEST(CrossAssistToolTest, SupportedKindsByLowerCasedExtension) {
    struct Row {
        const char* name;
        bool music;
        bool movie;
    };
    // The extension is taken from the last path component and compared without regard to case. So
    // "mp3" has no extension at all, and "folder.mp3/readme" is not music because the dot belongs
    // to the folder.
    const Row rows[] = {
        {"song.MP3", true, false},
        {"/a/b/track.flac", true, false},
        {"list.m3u", true, false},
        {"clip.mkv", false, true},
        {"/x/FILM.Rmvb", false, true},
        {"disc.vob", false, true},
        {"movie.m4v", false, false},
        {"sound.mp2", false, false},
        {"mp3", false, false},
        {"folder.mp3/readme", false, false},
        {"", false, false},
        {"a.tar.gz", false, false},
    };
    // Both questions are put to each name, so a kind listed under music is also shown not to count
    // as a movie, and the other way round.
    for (const Row& row : rows) {
        EXPECT_EQ(CrossAssistTool::isSupportMusicType(row.name), row.music) << row.name;
        EXPECT_EQ(CrossAssistTool::isSupportMovieType(row.name), row.movie) << row.name;
    }
}

TEST(PlayerApplicationTest, JudgeTableAndItsReplies) {
    const std::string chosen = writeFile("vlc", 0755);
    const std::string otherVlc = writeFile("VLC-nightly", 0755);
    const std::string notExecutable = writeFile("vlc-data", 0644);
    const std::string otherName = writeFile("mplayer", 0755);
    std::filesystem::create_directories(home("vlc-folder"));
    choose(chosen);

    struct Row {
        std::string what;
        std::string path;
        int32_t verdict;
    };
    // A path with nothing behind it gives -1. Something that exists but fails a rule gives -2,
    // whichever rule it was: the name, the execute permission, being a plain file, or being the
    // path the user chose. A folder usually has execute bits too, so those alone are not enough.
    const Row rows[] = {
        {"the chosen executable", chosen, 0},
        {"nothing at the path", home("vlc-missing"), -1},
        {"empty path", "", -1},
        {"a supported name the user did not choose (a device setting)", otherVlc, -2},
        {"not executable", notExecutable, -2},
        {"another player", otherName, -2},
        {"a folder", home("vlc-folder"), -2},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ZMFunctionTools::judgeVideoPlayer(row.path), row.verdict) << row.what;
    }

    struct Reply {
        int32_t verdict;
        int64_t code;
        const char* message;
    };
    // The verdict -7 is not one the judge table yields. It shows that an unlisted value gets the
    // general error instead of an empty or successful reply.
    const Reply replies[] = {
        {0, 0, ""},
        {-1, -50004, "The file does not exist."},
        {-2, -50003, "This player application is not supported."},
        {-7, -1, "Unknown error."},
    };
    for (const Reply& reply : replies) {
        EXPECT_EQ(
            ZMFunctionTools::videoPlayerErrInfoDic(reply.verdict),
            json(
                {{"error_code", reply.code}, {"message", reply.message}, {"data", json::object()}}))
            << reply.verdict;
    }
}

TEST(PlayerApplicationTest, ChooserTable) {
    auto shell = std::make_shared<FakeShell>();
    // The shell services are shared by the whole process, so the fake is taken out again at the
    // end of the test.
    ZMFunctionTools::setShellServices(shell);
    struct Row {
        std::string what;
        // No value stands for a cancelled panel, and a list holds the paths the user picked.
        std::optional<std::vector<std::string>> answer;
        int64_t code;
        bool remembered;
    };
    const std::string vlc = writeFile("Vlc", 0755);
    const std::string iina = writeFile("iina-player", 0755);
    const std::string mpv = writeFile("mpv", 0755);
    const std::string plain = writeFile("vlc.txt", 0644);
    const Row rows[] = {
        {"cancelled", std::nullopt, -20003, false},
        {"vlc in another letter case", std::vector<std::string>{vlc}, 0, true},
        {"iina", std::vector<std::string>{iina}, 0, true},
        {"another player", std::vector<std::string>{mpv}, -50003, false},
        {"not an executable", std::vector<std::string>{plain}, -50003, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the choice a previous row may have stored, otherwise a refused path could be
        // judged against an old preference.
        UserDefaults::standardUserDefaults().removeObjectForKey(
            ZMFunctionTools::kLocalVideoPlayerPathKey);
        shell->answer = row.answer;
        std::optional<std::tuple<int64_t, json, std::string>> got;
        int calls = 0;
        ZMFunctionTools::shareFunctionTools().selecteLocalVideoAppPathWithComplateBlock(
            [&](int64_t code, const json& data, const std::string& message) {
                ++calls;
                got = std::make_tuple(code, data, message);
            });
        // The reply may come after the call has returned. Waiting here also keeps the locals
        // captured by reference alive until the block has run.
        ASSERT_TRUE(waitFor([&] { return got.has_value(); }));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(std::get<0>(*got), row.code);
        if (row.code == 0) {
            EXPECT_EQ(std::get<1>(*got), json({{"path", row.answer->front()}}));
            EXPECT_EQ(std::get<2>(*got), "");
        } else {
            EXPECT_EQ(std::get<1>(*got), json::object());
        }
        // The judge returns 0 just for the remembered path, so this checks the stored preference
        // through its effect. A cancelled row asks about the empty path, which is never accepted.
        EXPECT_EQ(ZMFunctionTools::judgeVideoPlayer(row.answer ? row.answer->front() : "") == 0,
                  row.remembered);
    }
    ASSERT_FALSE(shell->panels.empty());
    const auto& panel = shell->panels.back();
    EXPECT_FALSE(panel.allowsMultipleSelection);
    EXPECT_TRUE(panel.canChooseFiles);
    EXPECT_FALSE(panel.canChooseDirectories);
    EXPECT_FALSE(panel.canCreateDirectories);
    EXPECT_EQ(panel.prompt, "Select");
    EXPECT_EQ(shell->parents.back(), shell->mainWindow());
    ZMFunctionTools::setShellServices(nullptr);
}

TEST(PlayerApplicationTest, LaunchPassesAnArgumentVectorAndEndsThePreviousPlayer) {
    const std::string player = writeFakePlayer("vlc");
    // Must come before the launch, because a player that is not the chosen one is refused.
    choose(player);
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    // Texts a shell would split or expand arrive whole.
    const std::vector<std::string> first = {"/home/me/My Movie.mp4", "$(touch pwned);x", "*"};
    ASSERT_TRUE(tools.browserMovieFilesUseLocalApp(player, first));
    ASSERT_TRUE(waitFor([&] { return launchedPids(player).size() == 1; }));
    const pid_t firstPid = launchedPids(player)[0];
    // The id held by the task is the one the script wrote for itself, so ending the task reaches
    // the player and not some process in between.
    EXPECT_EQ(tools.appTask().processId(), firstPid);
    ASSERT_TRUE(waitFor([&] {
        return readFile(player + ".args." + std::to_string(firstPid)) ==
               "/home/me/My Movie.mp4\n$(touch pwned);x\n*\n";
    }));
    // A shell expanding the second text would have run touch and left this file in the directory
    // it was started in.
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    ASSERT_TRUE(tools.browserMovieFilesUseLocalApp(player, {"http://127.0.0.1:1/b.mkv"}));
    ASSERT_TRUE(waitFor([&] { return launchedPids(player).size() == 2; }));
    // Ending the old player takes a moment and the call does not promise it is over on return,
    // hence the wait.
    EXPECT_TRUE(waitFor([&] { return processGone(firstPid); })) << "the previous player ended";
    const pid_t secondPid = launchedPids(player)[1];
    EXPECT_TRUE(tools.appTask().isRunning());
    // Read without waiting, since the second id is already in the list and the script writes its
    // arguments first.
    EXPECT_EQ(readFile(player + ".args." + std::to_string(secondPid)),
              "http://127.0.0.1:1/b.mkv\n");

    // A player the user did not choose here (a device's setting naming another path) never starts,
    // and the running one is left alone.
    const std::string other = writeFakePlayer("vlc-other");
    // Its name would do, but it is not the stored path. The refusal has to come before the running
    // player is ended, or the user would lose playback to a launch that never happens.
    EXPECT_FALSE(tools.browserMovieFilesUseLocalApp(other, {"/x.mp4"}));
    EXPECT_TRUE(launchedPids(other).empty());
    EXPECT_TRUE(tools.appTask().isRunning());

    // Without this the last fake player would sleep on for up to 30 s after the test.
    tools.appTask().terminate();
    EXPECT_TRUE(waitFor([&] { return processGone(secondPid); }));
}
