#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <thread>

namespace {

using json = UserDefaults::json;

std::string storePath(const char* name) {
    return testing_support::sandboxRoot() + "/prefs/" + name + ".json";
}

TEST(UserDefaults, ValueSurvivesRestart) {
    std::string path = storePath("restart");
    {
        UserDefaults defaults(path);
        ASSERT_TRUE(defaults.setObject("ZMDownloadPathKey", "/home/u/Downloads/x"));
        ASSERT_TRUE(defaults.setObject("OVMainWindowFactorKey", 1.25));
        ASSERT_TRUE(defaults.setObject("NeedAccessDownloadPathsKey", json::array({"/a", "/b"})));
        ASSERT_TRUE(defaults.setObject("gone", true));
        ASSERT_TRUE(defaults.removeObjectForKey("gone"));
    }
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
    ASSERT_TRUE(defaults.setObject("key", "old"));
    std::string before = testing_support::readFile(path);

    defaults.setBeforeRenameHookForTesting([] { return false; });  // "dies" before the rename
    EXPECT_FALSE(defaults.setObject("key", "new"));

    EXPECT_EQ(testing_support::readFile(path), before);
    EXPECT_EQ(UserDefaults(path).stringForKey("key"), "old");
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
    EXPECT_TRUE(defaults.setObject("k", 1));
    EXPECT_EQ(UserDefaults(path).integerForKey("k"), 1);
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
