/*
 * Tests password storage in a JSON file and in the Secret Service, and the computer identity built
 * on top of it. The file tests first cut the process off from the session bus, then use a separate
 * file each in the sandbox and often open a second Keychain to prove that the data reached the
 * disk. Both the waiting calls and the callback forms are covered. The last two tests form a pair:
 * the outer one starts this same program twice on a private bus, and the inner one, running there,
 * writes out the identity for the outer one to compare.
 */
#include "platform/Dispatch.h"
#include "platform/Keychain.h"
#include "services/ZMFunctionTools.h"
#include "support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* kService = "ksv.Orvalle.login";
const char* kAccount = "ComputerUniqueID";

// Unsetting the address isn't enough, since a D-Bus client may then look for a socket named bus in
// XDG_RUNTIME_DIR, so that is pointed into the sandbox as well. Nothing restores the variables, so
// they stay changed for the rest of the process.
void withoutSessionBus() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", (testing_support::sandboxRoot() + "/runtime").c_str(), 1);
}

TEST(KeychainFile, StoresReadsAndRemovesItems) {
    withoutSessionBus();
    const std::string path = testing_support::sandboxRoot() + "/kc/items.json";
    {
        // The inner scope ends this instance before the file is opened again, so the later reads
        // can't be answered from its memory.
        Keychain keychain({path, true, 5.0});
        EXPECT_FALSE(keychain.passwordForService(kService, kAccount));
        EXPECT_EQ(keychain.lastStore(), Keychain::Store::None);
        ASSERT_TRUE(keychain.setPassword("first", kService, kAccount));
        ASSERT_TRUE(keychain.setPassword("other", kService, "SecondAccount"));
        ASSERT_TRUE(keychain.setPassword("second", kService, kAccount));  // replaces
        EXPECT_EQ(keychain.lastStore(), Keychain::Store::File);
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file holds passwords, so only its owner may read or write it. The mask drops the file
    // type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Keychain reopened({path, true, 5.0});
    EXPECT_EQ(reopened.passwordForService(kService, kAccount), "second");
    EXPECT_EQ(reopened.passwordForService(kService, "SecondAccount"), "other");
    EXPECT_FALSE(reopened.passwordForService("another.service", kAccount));
    EXPECT_TRUE(reopened.deletePassword(kService, kAccount));
    EXPECT_FALSE(reopened.passwordForService(kService, kAccount));
    // A fresh instance shows that deleting one account rewrote the file without losing the other
    // account of the same service.
    EXPECT_EQ(Keychain({path, true, 5.0}).passwordForService(kService, "SecondAccount"), "other");
}

TEST(KeychainFile, BrokenFileIsReplacedOnWrite) {
    withoutSessionBus();
    const std::string path = testing_support::sandboxRoot() + "/kc/broken.json";
    fs::create_directories(fs::path(path).parent_path());
    testing_support::writeFile(path, "{ not json");
    Keychain keychain({path, true, 5.0});
    // Text that can't be parsed reads as no password, not as an error, and doesn't stop the next
    // write from replacing the file.
    EXPECT_FALSE(keychain.passwordForService(kService, kAccount));
    ASSERT_TRUE(keychain.setPassword("value", kService, kAccount));
    EXPECT_EQ(Keychain({path, true, 5.0}).passwordForService(kService, kAccount), "value");
}

// The fallback file is read only when it is a regular file of a plausible size: a pipe is not
// waited on and an oversized file is not loaded (and is replaced on the next write, like a
// broken one).
TEST(KeychainFile, NonRegularOrOversizedFileIsNotRead) {
    withoutSessionBus();
    const std::string fifo = testing_support::sandboxRoot() + "/kc/pipe.json";
    fs::create_directories(fs::path(fifo).parent_path());
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Keychain({fifo, true, 5.0}).passwordForService(kService, kAccount));

    const std::string large = testing_support::sandboxRoot() + "/kc/large.json";
    // Spaces after a JSON object are still valid JSON, so the file would parse and give "old" if
    // it were loaded. Only its size, a little over 2 MiB, can be the reason for the empty answer.
    std::string padding(2 * 1024 * 1024, ' ');
    testing_support::writeFile(
        large, "{\"" + std::string(kService) + "\": {\"" + kAccount + "\": \"old\"}}" + padding);
    Keychain keychain({large, true, 5.0});
    EXPECT_FALSE(keychain.passwordForService(kService, kAccount));
    ASSERT_TRUE(keychain.setPassword("new", kService, "OtherAccount"));
    // The new file is small, so the padding wasn't carried over.
    EXPECT_LT(fs::file_size(large), 4096u);
    EXPECT_EQ(Keychain({large, true, 5.0}).passwordForService(kService, "OtherAccount"), "new");
}

// The asynchronous forms answer later on the main context, in the order asked, and never inside
// the call; what they wrote is what the waiting forms and a fresh instance read.
TEST(KeychainFile, AsynchronousCallsAnswerOnTheMainContextInOrder) {
    withoutSessionBus();
    const std::string path = testing_support::sandboxRoot() + "/kc/async.json";
    Keychain keychain({path, true, 5.0});
    std::vector<std::string> answers;
    // The callbacks share this helper and the answers list by reference, so both must live until
    // the sixth answer has come. The list needs no lock because the answers arrive on the main
    // thread.
    auto note = [&](const std::string& what) {
        EXPECT_TRUE(dispatch::isMainThread());
        answers.push_back(what);
    };
    // All six calls are queued before one is answered, so each read must see just the writes
    // queued ahead of it: nothing, then v1 after the first set, then nothing again after the
    // delete.
    keychain.passwordForService(kService, kAccount, [&](const std::optional<std::string>& value) {
        note("read:" + value.value_or("none"));
    });
    keychain.setPassword("v1", kService, kAccount,
                         [&](bool ok) { note(ok ? "set" : "set failed"); });
    keychain.passwordForService(kService, kAccount, [&](const std::optional<std::string>& value) {
        note("read:" + value.value_or("none"));
    });
    keychain.deletePassword(kService, kAccount, [&](bool ok) { note(ok ? "deleted" : "kept"); });
    keychain.passwordForService(kService, kAccount, [&](const std::optional<std::string>& value) {
        note("read:" + value.value_or("none"));
    });
    keychain.setPassword("v2", kService, kAccount,
                         [&](bool ok) { note(ok ? "set" : "set failed"); });
    EXPECT_TRUE(answers.empty()) << "never answered inside the call";
    ASSERT_TRUE(testing_support::waitFor([&] { return answers.size() == 6; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"read:none", "set", "read:v1", "deleted",
                                                 "read:none", "set"}));
    // The last queued call set v2, so the remembered value must follow that write and not the
    // earlier read that found nothing.
    EXPECT_EQ(keychain.rememberedPassword(kService, kAccount), "v2");
    EXPECT_EQ(Keychain({path, true, 5.0}).passwordForService(kService, kAccount), "v2");
}

// The main thread gets the computer identity without waiting for any store.
TEST(KeychainFile, ComputerIdentityArrivesOnTheMainContext) {
    withoutSessionBus();
    auto keychain = std::make_shared<Keychain>(
        Keychain::Options{testing_support::sandboxRoot() + "/kc/identity.json", true, 5.0});
    ZMFunctionTools::setKeychainForTesting(keychain);
    std::vector<std::string> identities;
    // The second request is made before the first is answered. Both must end with the same
    // identity, so a new one may not be made for each request.
    for (int i = 0; i < 2; ++i) {
        ZMFunctionTools::acquireComputerIdentity([&](const std::optional<std::string>& identity) {
            EXPECT_TRUE(dispatch::isMainThread());
            identities.push_back(identity.value_or(""));
        });
    }
    EXPECT_TRUE(identities.empty());
    ASSERT_TRUE(testing_support::waitFor([&] { return identities.size() == 2; }));
    EXPECT_EQ(identities[0].size(), 36u);
    EXPECT_EQ(identities[0], identities[1]);
    // The waiting form must agree with what the callbacks delivered.
    EXPECT_EQ(ZMFunctionTools::computerInfoWithType(3), identities[0]);
    // The replacement is held outside this test, so it is taken out again before other tests ask
    // for the identity.
    ZMFunctionTools::setKeychainForTesting(nullptr);
}

// --- The Secret Service (optional: needs dbus-run-session and gnome-keyring-daemon)
// ---------------

// Runs inside a private session bus with an unlocked keyring; appends the identity it reads to
// the file named by ORVALLE_SECRET_SERVICE_OUT. Started by the test below, skipped otherwise.
TEST(KeychainSecretServiceInner, ReportsIdentity) {
    const char* out = std::getenv("ORVALLE_SECRET_SERVICE_OUT");
    if (!out) GTEST_SKIP() << "runs only inside the Secret Service test";
    ASSERT_TRUE(Keychain::sessionBusAvailable());
    const std::string fallback = testing_support::sandboxRoot() + "/inner/Orvalle.keychain";
    auto keychain = std::make_shared<Keychain>(Keychain::Options{fallback, true, 10.0});
    ZMFunctionTools::setKeychainForTesting(keychain);
    auto identity = ZMFunctionTools::computerInfoWithType(3);
    ZMFunctionTools::setKeychainForTesting(nullptr);
    ASSERT_TRUE(identity);
    EXPECT_EQ(keychain->lastStore(), Keychain::Store::SecretService);
    EXPECT_FALSE(fs::exists(fallback)) << "the identity went to the file, not the Secret Service";
    // Appends because both runs write to the same file, one line each. Truncating would lose the
    // first run's identity.
    std::ofstream(out, std::ios::app) << *identity << "\n";
}

TEST(KeychainSecretService, IdentityStableAcrossRuns) {
    gchar* busRunner = g_find_program_in_path("dbus-run-session");
    gchar* keyring = g_find_program_in_path("gnome-keyring-daemon");
    // The lookups return newly allocated strings, or null when the program isn't found. Both are
    // freed before the skip, and g_free accepts null.
    bool available = busRunner && keyring;
    g_free(busRunner);
    g_free(keyring);
    if (!available) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";

    const std::string root = testing_support::sandboxRoot() + "/secret-service";
    fs::create_directories(root + "/runtime");
    // A runtime directory is expected to be open to its owner alone (mode 0700), whatever the
    // umask gave it.
    fs::permissions(root + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
    const std::string out = root + "/identities.txt";
    // Resolved here because in a child process /proc/self/exe would name that child, such as the
    // shell, and not this test program.
    const std::string self = fs::canonical("/proc/self/exe").string();

    // Two runs of this program in one session, each with its own sandbox and fallback file.
    const std::string script =
        "printf %s orvalle-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
        "&& \"$0\" --gtest_filter=KeychainSecretServiceInner.* "
        "&& \"$0\" --gtest_filter=KeychainSecretServiceInner.*";
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "HOME", root.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_DATA_HOME", (root + "/data").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_RUNTIME_DIR", (root + "/runtime").c_str(), TRUE);
    env = g_environ_setenv(env, "ORVALLE_SECRET_SERVICE_OUT", out.c_str(), TRUE);
    env = g_environ_unsetenv(env, "DBUS_SESSION_BUS_ADDRESS");
    // The timeout command ends the session after 45 seconds, so a keyring daemon that hangs fails
    // the test instead of blocking it. The list must end with a null pointer.
    const gchar* argv[] = {"timeout", "45",           "dbus-run-session", "--",   "sh",
                           "-c",      script.c_str(), self.c_str(),       nullptr};
    gchar* childOut = nullptr;
    gchar* childErr = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // Waits for the child and collects both of its output streams. Failing to start it only skips
    // the test, while a child that starts and then exits with an error fails it below.
    gboolean spawned =
        g_spawn_sync(root.c_str(), const_cast<gchar**>(argv), env, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, &childOut, &childErr, &status, &error);
    g_strfreev(env);
    std::string outputs = std::string(childOut ? childOut : "") + (childErr ? childErr : "");
    g_free(childOut);
    g_free(childErr);
    if (!spawned) {
        std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        GTEST_SKIP() << "could not start a private session bus: " << message;
    }
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << outputs;

    std::istringstream lines(testing_support::readFile(out));
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    // If a run wrote no line, getline leaves its string empty. The length check keeps two empty
    // strings from passing as equal identities.
    EXPECT_EQ(first.size(), 36u) << outputs;
    EXPECT_EQ(first, second);
}

}  // namespace
