// Test entry point: every test process gets a fresh sandbox for its per-user folders, so tests
// never touch the real home folder and never see each other's files.
#include "support/FakeNetworkEnvironment.h"
#include "support/SandboxFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

namespace {
std::string gSandbox;
}

const std::string& sandboxRoot() {
    return gSandbox;
}

}  // namespace testing_support

int main(int argc, char** argv) {
    testing_support::gSandbox = testing_support::enterSandboxFolders("orvalle-test");
    if (testing_support::gSandbox.empty()) return 2;
    const std::string& root = testing_support::gSandbox;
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
