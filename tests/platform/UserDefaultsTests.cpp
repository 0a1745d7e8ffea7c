#include "platform/UserDefaults.h"
#include "support/ProcessStateGuard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using json = UserDefaults::json;

std::string storePath(const char* name) {
    return testing_support::sandboxRoot() + "/prefs/" + name + ".json";
}

TEST(UserDefaults, ValueSurvivesRestart) {
    std::string path = storePath("restart");
    {
        UserDefaults defaults(path);
        defaults.setObject("ZMDownloadPathKey", "/home/u/Downloads/x");
        defaults.setObject("OVMainWindowFactorKey", 1.25);
        defaults.setObject("NeedAccessDownloadPathsKey", json::array({"/a", "/b"}));
        defaults.setObject("gone", true);
        defaults.removeObjectForKey("gone");
    }  // the store's end writes what the writer has not written yet
    UserDefaults reopened(path);
    EXPECT_EQ(reopened.stringForKey("ZMDownloadPathKey"), "/home/u/Downloads/x");
    EXPECT_DOUBLE_EQ(reopened.doubleForKey("OVMainWindowFactorKey"), 1.25);
    EXPECT_EQ(reopened.arrayForKey("NeedAccessDownloadPathsKey"), json::array({"/a", "/b"}));
    EXPECT_FALSE(reopened.objectForKey("gone"));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UserDefaults, InterruptedWriteLeavesOldFileIntact) {
    std::string path = storePath("interrupted");
    UserDefaults defaults(path);
    defaults.setObject("key", "old");
    ASSERT_TRUE(defaults.synchronize());
    std::string before = testing_support::readFile(path);

    defaults.setBeforeRenameHookForTesting([] { return false; });  // "dies" before the rename
    defaults.setObject("key", "new");
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(defaults.stringForKey("key"), "new");  // kept in memory

    EXPECT_EQ(testing_support::readFile(path), before);
    EXPECT_EQ(UserDefaults(path).stringForKey("key"), "old");

    // The next write that succeeds brings the file up to date.
    defaults.setBeforeRenameHookForTesting({});
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(path).stringForKey("key"), "new");
}

// The thread that changes a preference never waits for the disk: with the writer stuck in the
// middle of a write, further changes return and read back at once; the writer's flush then
// leaves the last value in the file.
TEST(UserDefaults, ChangesDoNotWaitForTheWriter) {
    std::string path = storePath("behind");
    std::mutex mutex;
    std::condition_variable cv;
    bool writerInside = false, release = false;
    UserDefaults defaults(path);  // made after what its hook uses, so it ends first
    defaults.setBeforeRenameHookForTesting([&] {
        std::unique_lock<std::mutex> lock(mutex);
        writerInside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return true;
    });

    defaults.setObject("n", 1);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return writerInside; }));
    }
    // The writer is held inside its write; these would hang if they waited for it.
    for (int i = 2; i <= 50; ++i) defaults.setObject("n", i);
    defaults.removeObjectForKey("n");
    defaults.setObject("n", 51);
    EXPECT_EQ(defaults.integerForKey("n"), 51);
    EXPECT_FALSE(std::filesystem::exists(path));

    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(path).integerForKey("n"), 51);
}

// The program's own store writes what is pending when the process exits normally, even when the
// writer thread's own attempt did not reach the file.
TEST(UserDefaults, StandardStoreWritesPendingChangesAtExit) {
    // The child must make the program's store itself, with its own writer thread.
    ORVALLE_NEEDS_OWN_PROCESS();
    const std::string path = testing_support::sandboxRoot() + "/config/Orvalle/preferences.json";
    EXPECT_EXIT(
        {
            UserDefaults& defaults = UserDefaults::standardUserDefaults();
            auto failures = std::make_shared<std::atomic<int>>(0);
            // The writer thread's attempts fail; only the write at exit may succeed.
            defaults.setBeforeRenameHookForTesting([failures] { return ++*failures > 1; });
            defaults.setObject("OVMainWindowCloseQuitAppKey", true);
            while (*failures == 0) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(UserDefaults(path).boolForKey("OVMainWindowCloseQuitAppKey"));
}

TEST(UserDefaults, RegisteredDefaultsAndTypedReads) {
    UserDefaults defaults(storePath("typed"));
    defaults.registerDefaults({{"ZMAutoLaunchKey", false}, {"n", 3}, {"s", "d"}});
    EXPECT_FALSE(defaults.boolForKey("ZMAutoLaunchKey"));
    EXPECT_EQ(defaults.integerForKey("n"), 3);
    defaults.setObject("ZMAutoLaunchKey", true);
    defaults.setObject("n", "42");
    EXPECT_TRUE(defaults.boolForKey("ZMAutoLaunchKey"));
    EXPECT_EQ(defaults.integerForKey("n"), 42);
    EXPECT_EQ(defaults.stringForKey("s"), "d");
    // Wrong types read as the empty value of the asked type.
    EXPECT_EQ(defaults.stringForKey("n"), "42");
    EXPECT_EQ(defaults.arrayForKey("s"), json::array());
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_FALSE(defaults.objectForKey("missing"));
}

TEST(UserDefaults, BrokenFileReadsAsEmpty) {
    std::string path = storePath("broken");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing_support::writeFile(path, "{not json");
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.objectForKey("anything"));
    defaults.setObject("k", 1);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(path).integerForKey("k"), 1);
}

// An integer read of a real number that does not fit is clamped, never cast out of range.
TEST(UserDefaults, IntegerReadsOfOutOfRangeNumbersClamp) {
    std::string path = storePath("huge");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing_support::writeFile(path,
                               R"({"k":1e300,"neg":-1e300,"edge":9.3e18,"frac":-2.9,)"
                               R"("text":"99999999999999999999","big":18446744073709551615})");
    UserDefaults defaults(path);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const std::pair<const char*, int64_t> cases[] = {
        {"k", kMax}, {"neg", kMin}, {"edge", kMax}, {"frac", -2}, {"text", kMax}, {"big", kMax},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(defaults.integerForKey(key), expected) << key;
}

// At start-up the program's store removes what interrupted writes of an earlier run left beside
// its file, and nothing else.
TEST(UserDefaults, StandardStoreRemovesStaleTemporaryFilesAtStart) {
    ORVALLE_NEEDS_OWN_PROCESS();
    namespace fs = std::filesystem;
    const std::string folder = testing_support::sandboxRoot() + "/config/Orvalle";
    fs::create_directories(folder);
    testing_support::writeFile(folder + "/preferences.json", R"({"kept":true})");
    const std::vector<std::string> stale = {"preferences.json.a1B2c3", "preferences.json.ZZZZZZ"};
    const std::vector<std::string> foreign = {"preferences.json.bak", "preferences.json.a1B2c3d",
                                              "preferences.json.a1-2c3", "other.json.a1B2c3",
                                              "preferences.json"};
    for (const auto& name : stale) testing_support::writeFile(folder + "/" + name, R"({"trunc)");
    for (const auto& name : foreign)
        if (name != "preferences.json") testing_support::writeFile(folder + "/" + name, "mine");
    fs::create_directories(folder + "/preferences.json.Fo1der");

    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey("kept"));
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
    for (const auto& name : foreign) EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(folder + "/preferences.json.Fo1der"));
}

// Something other than a regular file where the store lives (here a pipe nobody writes to) is
// neither waited on nor read: the store starts empty.
TEST(UserDefaults, NonRegularFileReadsAsEmptyWithoutBlocking) {
    std::string path = storePath("fifo");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.objectForKey("anything"));
}

TEST(UserDefaults, ConcurrentWritersKeepEveryKey) {
    std::string path = storePath("threads");
    {
        UserDefaults defaults(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    defaults.setObject("k" + std::to_string(t) + "_" + std::to_string(i), i);
                    (void)defaults.integerForKey("k0_0");
                }
            });
        }
        for (auto& th : threads) th.join();
    }
    UserDefaults reopened(path);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(reopened.integerForKey("k" + std::to_string(t) + "_" + std::to_string(i)), i);
}

TEST(UserDefaults, StandardStoreLivesInConfigFolder) {
    EXPECT_EQ(UserDefaults::standardUserDefaults().path(),
              testing_support::sandboxRoot() + "/config/Orvalle/preferences.json");
}

}  // namespace
