// The simulator with the file services installed, a signed-in account and a device reached on
// the local network, a fake shell whose open panels answer what the test chose, and a helper that
// collects the completion triple of an operation.
#pragma once

#include "services/AccountServicesFixture.h"
#include "support/FakeShell.h"

#include "services/ZMFunctionTools.h"
#include "sim/SimFileServices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct Triple {
    int64_t code = 0;
    nlohmann::ordered_json data;
    std::string message;
};

// Collects the completions of one operation.
struct TripleCatcher {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<Triple> last = std::make_shared<Triple>();
    ZMFunctionTools::TripleResponseBlock block() const {
        return [calls = calls, last = last](int64_t code, const nlohmann::ordered_json& data,
                                            const std::string& message) {
            ++*calls;
            *last = Triple{code, data, message};
        };
    }
    bool arrived(double seconds = 20.0) const {
        return testing_support::waitFor([this] { return *calls > 0; }, seconds);
    }
};

class TransferFilesTest : public AccountServicesTest {
  protected:
    void SetUp() override {
        AccountServicesTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        reachDeviceDirectly();
        files = std::make_unique<sim::SimFileServices>(sim);
        shell = std::make_shared<FakeShell>();
        ZMFunctionTools::setShellServices(shell);
        scratch = testing_support::sandboxRoot() + "/scratch";
        std::filesystem::create_directories(scratch);
    }

    void TearDown() override {
        ZMFunctionTools::setShellServices(nullptr);
        AccountServicesTest::TearDown();
    }

    static ZMFunctionTools& tools() { return ZMFunctionTools::shareFunctionTools(); }

    // Runs an operation and waits for its one completion.
    template <typename Start>
    Triple call(Start start, double seconds = 20.0) {
        TripleCatcher catcher;
        start(catcher.block());
        EXPECT_TRUE(catcher.arrived(seconds));
        EXPECT_EQ(*catcher.calls, 1);
        return *catcher.last;
    }

    // A sparse file of `size` bytes: its length is set, nothing is written.
    std::string sparseFile(const std::string& name, int64_t size) const {
        std::string path = scratch + "/" + name;
        testing_support::writeFile(path, "");
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    }

    static int modeOf(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode & 07777);
    }

    std::unique_ptr<sim::SimFileServices> files;
    std::shared_ptr<FakeShell> shell;
    std::string scratch;
};
