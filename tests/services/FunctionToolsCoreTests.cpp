/*
 * Tests the program's shared tools object and its static helpers: shared instances under
 * concurrent first use, stored preferences, the autostart entry, facts about program and computer,
 * and the lasting computer identity. Much of the state is process-wide, namely the environment
 * value, the preferences and the keychain in use, so tests put back what they change where others
 * depend on it. What must survive a restart is checked through a second reader of the same file or
 * a new keychain on the same path. The concurrent tests release their threads through one gate, so
 * that first calls really meet.
 */
#include "platform/Keychain.h"
#include "platform/LoginItem.h"
#include "platform/UserDefaults.h"
#include "services/ServiceStartup.h"
#include "services/ZMDeviceManager.h"
#include "services/ZMFunctionTools.h"
#include "services/ZMSDKTools.h"
#include "support/ProcessStateGuard.h"
#include "support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cmath>

#include <atomic>
#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Starts `count` threads together and runs `fn` on each.
void race(int count, const std::function<void(int)>& fn) {
    // Two signals make the gate: each thread reports that it has arrived, and none goes on until
    // the last has. Without it the first thread could finish before the others exist, and the race
    // would never take place.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // The index is copied, because the loop changes it while the threads run. The rest is
        // shared by reference, which holds since all threads are joined before the function
        // returns.
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            fn(i);
        });
    }
    while (ready.load() < count) std::this_thread::yield();
    go.store(true);
    for (auto& t : threads) t.join();
}

// Which servers the program talks to does not depend on which part of it reaches the device
// manager first, nor on the thread: the start-up chooses production before any request, and
// reaching the manager changes nothing, before or after.
TEST(FunctionToolsCore, TheStartUpChoosesTheServersNotTheFirstAccessor) {
    // The later checks mean something only from this start: production has not been chosen yet.
    ASSERT_EQ(ZMSDKTools::getEnvironment(), 0);
    constexpr int kThreads = 12;
    std::vector<ZMDeviceManager*> managers(kThreads, nullptr);
    race(kThreads, [&](int i) {
        // Each thread writes to its own slot of a vector sized beforehand, so no lock is needed.
        managers[i] = &ZMDeviceManager::shareDeviceManager();
        ZMFunctionTools::shareFunctionTools();
    });
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(managers[i], &ZMDeviceManager::shareDeviceManager());
    EXPECT_EQ(ZMSDKTools::getEnvironment(), 0);

    // This call, and not the access to the manager above, is what moves the environment from 0 to
    // production.
    orvalle::startServices();
    EXPECT_EQ(ZMSDKTools::getEnvironment(), ZMSDKTools::kProductionEnvironment);
    // Asks from a thread that has never touched the manager, to show that a late first access on a
    // new thread doesn't reset the choice.
    std::thread([] { ZMDeviceManager::shareDeviceManager(); }).join();
    EXPECT_EQ(ZMSDKTools::getEnvironment(), ZMSDKTools::kProductionEnvironment);
    // Later tests expect to start from 0 as well.
    ZMSDKTools::setEnvironment(0);
}

TEST(FunctionToolsCore, SharedInstanceIsOneFromAnyThread) {
    std::vector<ZMFunctionTools*> seen(8, nullptr);
    race(8, [&](int i) { seen[i] = &ZMFunctionTools::shareFunctionTools(); });
    for (auto* p : seen) EXPECT_EQ(p, &ZMFunctionTools::shareFunctionTools());

    // A separate object shows the starting values, which the shared one may have lost to earlier
    // use.
    ZMFunctionTools fresh;
    EXPECT_NE(&fresh, &ZMFunctionTools::shareFunctionTools());
    EXPECT_EQ(fresh.volumeValue(), 30);
    EXPECT_EQ(fresh.spaceListArray(), ZMFunctionTools::json::array());
    EXPECT_FALSE(fresh.currentWebShowPath());
    EXPECT_FALSE(fresh.dragResourceInfo());
    // Three thumbnails at once, no fourth.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fresh.thumbImg_semaphore().try_acquire());
    EXPECT_FALSE(fresh.thumbImg_semaphore().try_acquire());
    // Gives back the three permits taken in the loop, so the semaphore ends with the count it
    // started with.
    fresh.thumbImg_semaphore().release(3);
}

TEST(FunctionToolsCore, PreferencesAreStoredAndSurviveARestart) {
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    EXPECT_FALSE(ZMFunctionTools::mainWindowCloseQuitApp());
    EXPECT_DOUBLE_EQ(tools.mainWindowZoomFactor(), 1.0);

    ZMFunctionTools::updateMainWindowCloseQuitApp(true);
    tools.updateMainWindowZoomFactor(1.1);
    EXPECT_TRUE(ZMFunctionTools::mainWindowCloseQuitApp());
    // 1.1 has no exact binary form, and a 32-bit float holds about 1.10000002. Comparing with 1.1
    // as a double would fail, so the expected value takes the same way through a float.
    EXPECT_EQ(tools.mainWindowZoomFactor(), static_cast<double>(1.1f));  // kept as a 32-bit float

    // Changes may still be in memory only. They have to be in the file before a second reader can
    // stand in for a restart.
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    UserDefaults reopened(UserDefaults::standardUserDefaults().path());
    EXPECT_TRUE(reopened.boolForKey("OVMainWindowCloseQuitAppKey"));
    EXPECT_EQ(reopened.doubleForKey("OVMainWindowFactorKey"), static_cast<double>(1.1f));

    // Written straight to the store, past the update method. Zero and negative factors are no use
    // as a zoom and read as 1.0, not as the lower limit.
    for (double stored : {0.0, -2.0}) {
        UserDefaults::standardUserDefaults().setObject("OVMainWindowFactorKey", stored);
        EXPECT_DOUBLE_EQ(tools.mainWindowZoomFactor(), 1.0) << stored;
    }
    UserDefaults::standardUserDefaults().setObject("OVMainWindowFactorKey", "not a number");
    EXPECT_DOUBLE_EQ(tools.mainWindowZoomFactor(), 1.0);
    // Factors the page can be read at: beyond the range they are held at its ends, whether they
    // come from the page or from the stored file; a stored value that is not a number reads as
    // 1.0.
    struct Case {
        double factor;
        double expected;
    };
    // 1e300 is too large for a 32-bit float, so the limit has to apply before the value is
    // narrowed. NaN fails every ordered comparison, so limiting by comparison alone would let it
    // through; it becomes 1.0 instead.
    for (const Case& c :
         {Case{1e300, ZMFunctionTools::kMaxZoomFactor}, Case{40.0, ZMFunctionTools::kMaxZoomFactor},
          Case{0.01, ZMFunctionTools::kMinZoomFactor}, Case{std::nan(""), 1.0}}) {
        tools.updateMainWindowZoomFactor(c.factor);
        EXPECT_EQ(tools.mainWindowZoomFactor(), c.expected) << c.factor;
        // The update above may already have limited the value. Storing the raw factor tests the
        // reading side by itself.
        UserDefaults::standardUserDefaults().setObject("OVMainWindowFactorKey", c.factor);
        EXPECT_EQ(tools.mainWindowZoomFactor(), c.expected) << "stored " << c.factor;
    }
}

// Follows the setting both ways. The flag, the desktop entry on disk and the login item query have
// to agree after each change.
TEST(FunctionToolsCore, AutoStartWritesAndRemovesTheAutostartEntry) {
    ZMFunctionTools& tools = ZMFunctionTools::shareFunctionTools();
    const std::string entry =
        testing_support::sandboxRoot() + "/config/autostart/com.orvalle.desktop.desktop";
    // The sandbox starts without an entry, so the file found later was made by the update.
    EXPECT_FALSE(tools.autoStartApp());
    EXPECT_FALSE(fs::exists(entry));

    EXPECT_TRUE(tools.updateAutoStartApp(true));
    EXPECT_TRUE(tools.autoStartApp());
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_TRUE(login_item::isEnabled("com.orvalle.desktop"));

    // The entry starts this very program.
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
    ASSERT_NE(exec, nullptr);
    EXPECT_STREQ(type, "Application");
    gint argc = 0;
    gchar** argv = nullptr;
    // Exec is a command line, not a path, so it is split by shell quoting rules first. Exactly one
    // word must come out, even if the path contains spaces, and no arguments.
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
    ASSERT_EQ(argc, 1);
    // The link under /proc is resolved to the real path of the running program, which is what the
    // entry has to name.
    EXPECT_EQ(std::string(argv[0]), fs::canonical("/proc/self/exe").string());
    // GLib hands these strings over to the caller. The argument list needs its own call, which
    // frees the words as well as the array.
    g_strfreev(argv);
    g_free(exec);
    g_free(type);
    g_key_file_free(file);

    EXPECT_TRUE(tools.updateAutoStartApp(false));
    EXPECT_FALSE(tools.autoStartApp());
    EXPECT_FALSE(fs::exists(entry));
    // Turning the setting off has to reach the preferences file too, not just delete the entry.
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    EXPECT_FALSE(
        UserDefaults(UserDefaults::standardUserDefaults().path()).boolForKey("ZMAutoLaunchKey"));
}

TEST(FunctionToolsCore, AppAndComputerFacts) {
    EXPECT_EQ(ZMFunctionTools::appInfoWithType(0), "Orvalle");
    EXPECT_EQ(ZMFunctionTools::appInfoWithType(1), ORVALLE_VERSION);
    EXPECT_FALSE(ZMFunctionTools::appInfoWithType(2).empty());
    // An unknown type gives an empty string rather than an error.
    EXPECT_EQ(ZMFunctionTools::appInfoWithType(4), "");

    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    // Type 1 makes a new identifier on each call, in contrast to type 3, which is tested below and
    // has to stay the same.
    auto first = ZMFunctionTools::computerInfoWithType(1);
    auto second = ZMFunctionTools::computerInfoWithType(1);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, uuid)) << *first;
    EXPECT_NE(*first, *second);

    // A machine may have no hardware address to report, so none is accepted. If there is one, it
    // is twelve capital hex digits without separators.
    if (auto mac = ZMFunctionTools::computerInfoWithType(0)) {
        EXPECT_TRUE(std::regex_match(*mac, std::regex("[0-9A-F]{12}"))) << *mac;
    }
    auto ip = ZMFunctionTools::computerInfoWithType(2);
    ASSERT_TRUE(ip);
    EXPECT_TRUE(std::regex_match(*ip, std::regex(R"(\d{1,3}(\.\d{1,3}){3})"))) << *ip;
    // An unknown type gives an empty string here, which is not the same as the missing value that
    // stands for failure.
    EXPECT_EQ(ZMFunctionTools::computerInfoWithType(9), "");
}

// --- Computer identity ---------------------------------------------------------------------------

class ComputerIdentity : public ::testing::Test {
  protected:
    void SetUp() override {
        // No session bus: the identity must live in the fallback file.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // A session bus can also be found through a socket in the runtime folder, so unsetting the
        // address isn't enough. Pointing the folder into the sandbox closes that way too.
        std::string runtime = testing_support::sandboxRoot() + "/runtime";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        storePath_ = testing_support::sandboxRoot() + "/identity/Orvalle.keychain";
    }
    // The tools hold the keychain for the whole process, so it is released before the next test.
    void TearDown() override { ZMFunctionTools::setKeychainForTesting(nullptr); }

    // A fresh keychain, as a new run of the program would make it.
    std::shared_ptr<Keychain> freshRun() {
        // Every keychain made here uses the same path. An identity that returns after a second
        // call can therefore have come only from the file, not from the earlier object's memory.
        auto keychain = std::make_shared<Keychain>(Keychain::Options{storePath_, true, 5.0});
        ZMFunctionTools::setKeychainForTesting(keychain);
        return keychain;
    }

    std::string storePath_;
};

TEST_F(ComputerIdentity, StableAcrossRunsWithoutSecretService) {
    // Were a bus reachable, the identity could go to the secret service and the checks on the file
    // would prove nothing.
    ASSERT_FALSE(Keychain::sessionBusAvailable());
    auto run1 = freshRun();
    auto identity = ZMFunctionTools::computerInfoWithType(3);
    ASSERT_TRUE(identity);
    EXPECT_TRUE(std::regex_match(
        *identity, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(run1->lastStore(), Keychain::Store::File);
    // Asking again within one run must not make a new identity.
    EXPECT_EQ(ZMFunctionTools::computerInfoWithType(3), identity);

    struct stat st {};
    ASSERT_EQ(::stat(storePath_.c_str(), &st), 0);
    // The mask leaves the permission bits. 0600 lets the owner read and write and shuts everyone
    // else out.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto run2 = freshRun();
    EXPECT_EQ(ZMFunctionTools::computerInfoWithType(3), identity);
    EXPECT_EQ(run2->lastStore(), Keychain::Store::File);
}

// Looking up the identity and storing a new one must act as one step. Otherwise several threads
// could find nothing and each store its own.
TEST_F(ComputerIdentity, ConcurrentFirstCallsMakeOneIdentity) {
    freshRun();
    std::vector<std::string> seen(8);
    // A missing identity becomes an empty string, so a failed call shows as a second distinct
    // value.
    race(8, [&](int i) { seen[i] = ZMFunctionTools::computerInfoWithType(3).value_or(""); });
    std::set<std::string> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
    // Had all eight calls failed, the set would also hold one value, the empty one. This rules
    // that out.
    EXPECT_FALSE(seen[0].empty());
    freshRun();
    // A new keychain finds the same identity, so the one handed to the threads is the one that was
    // stored.
    EXPECT_EQ(ZMFunctionTools::computerInfoWithType(3), seen[0]);
}

TEST_F(ComputerIdentity, UnwritableStoreGivesNone) {
    // The fallback file's folder is a file: nothing can be stored.
    testing_support::writeFile(testing_support::sandboxRoot() + "/blocked", "x");
    auto keychain = std::make_shared<Keychain>(
        Keychain::Options{testing_support::sandboxRoot() + "/blocked/Orvalle.keychain", true, 5.0});
    ZMFunctionTools::setKeychainForTesting(keychain);
    // If the identity can't be stored, the caller gets none. One that would be different after the
    // next start isn't handed out.
    EXPECT_FALSE(ZMFunctionTools::computerInfoWithType(3));
}

}  // namespace
