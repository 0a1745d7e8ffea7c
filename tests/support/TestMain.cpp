// Test entry point: every test process gets a fresh sandbox for its per-user folders, so tests
// never touch the real home folder and never see each other's files.
#include "support/FakeNetworkEnvironment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

namespace {
std::string gSandbox;
}

const std::string& sandboxRoot() { return gSandbox; }

}  // namespace testing_support

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalle-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) return 2;
    testing_support::gSandbox = made;
    const std::string& root = testing_support::gSandbox;
    for (const char* sub : {"/home", "/data", "/config", "/cache", "/downloads", "/runtime"}) {
        std::filesystem::create_directories(root + sub);
    }
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_DOWNLOAD_DIR", (root + "/downloads").c_str(), 1);
    setenv("TZ", "UTC", 1);
    setenv("ORVALLE_SETTINGS", ORVALLE_TEST_SETTINGS, 1);
    tzset();
    // Tests never see this machine's network: the device manager's network watch stays quiet
    // unless a test installs an environment of its own.
    NetworkEnvironment::setShared(testing_support::makeInertNetworkEnvironment());

    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();

    std::error_code ec;
    if (!std::getenv("ORVALLE_KEEP_SANDBOX")) std::filesystem::remove_all(root, ec);
    return result;
}
