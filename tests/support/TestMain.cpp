// Test entry point: every test process gets a fresh sandbox for its per-user folders, so tests
// never touch the real home folder and never see each other's files.
#include "platform/Console.h"
#include "platform/SoftwareRendering.h"
#include "support/ConsoleCapture.h"
#include "support/FakeNetworkEnvironment.h"
#include "support/ProcessStateGuard.h"
#include "support/SandboxFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    // The windows draw as the program's do on this machine.
    software_rendering::chooseWindowRenderer();
    // Helpers that outlive one test process (an accessibility bus started for the first window
    // under a shared virtual display) keep their sockets in a runtime folder shared by the test
    // processes, not in a sandbox that is removed when its process ends.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const std::string runtime = std::filesystem::temp_directory_path().string() +
                                    "/orvalle-test-runtime-" + std::to_string(::getuid());
        ::mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    setenv("ORVALLE_SETTINGS", ORVALLE_TEST_SETTINGS, 1);
    // The program's console lines are debug lines of its log domain; tests read them as plain
    // lines on standard error (and the programs they start show them there too).
    setenv("G_MESSAGES_DEBUG", console::kLogDomain, 1);
    console::useStandardError();
    testing_support::installTestLogWriter();
    tzset();
    // Tests never see this machine's network: the device manager's network watch stays quiet
    // unless a test installs an environment of its own.
    NetworkEnvironment::setShared(testing_support::makeInertNetworkEnvironment());

    ::testing::InitGoogleTest(&argc, argv);
    // Tests that share this process each leave it as they found it.
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new testing_support::ProcessStateGuard());
    int result = RUN_ALL_TESTS();

    std::error_code ec;
    if (!std::getenv("ORVALLE_KEEP_SANDBOX")) std::filesystem::remove_all(root, ec);
    return result;
}
