// Keeps the tests of one process apart: what a test changes in the process-wide objects (the
// preferences store, the build settings, the network environment, the server environment value,
// the device manager) is put back when it ends, so the next test meets the process as the first
// test of a fresh one does, in whatever order the tests run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class BuildSettings;
class NetworkEnvironment;

namespace testing_support {

class ProcessStateGuard : public ::testing::EmptyTestEventListener {
  public:
    ProcessStateGuard();
    ~ProcessStateGuard() override;

    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

  private:
    std::unique_ptr<BuildSettings> buildSettings_;
    std::shared_ptr<NetworkEnvironment> networkEnvironment_;
    int32_t environment_ = 0;
    std::map<std::string, std::string> variables_;
    bool active_ = false;
};

}  // namespace testing_support

namespace testing_support {

// True when this test is the only one its process runs, as under ctest. A test of what happens
// once per process (the first use of a process-wide object) can only run then.
bool runsInAProcessOfItsOwn();

}  // namespace testing_support

// Skips a test of a once-per-process behaviour when other tests share its process; ctest still
// runs it in a process of its own.
#define ORVALLE_NEEDS_OWN_PROCESS()                 \
    if (!testing_support::runsInAProcessOfItsOwn()) \
    GTEST_SKIP() << "needs a process of its own: it tests the first use of a process-wide object"
