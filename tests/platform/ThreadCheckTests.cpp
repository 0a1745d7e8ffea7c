#include "platform/ThreadCheck.h"
#include "services/OVWebSocketManage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Collects failed checks instead of aborting, for the length of a test.
class FailureRecorder {
  public:
    FailureRecorder() {
        thread_check::setFailureHandlerForTesting(
            [this](const char* expected, const char*, int) { expected_.push_back(expected); });
    }
    ~FailureRecorder() { thread_check::setFailureHandlerForTesting(nullptr); }
    std::vector<std::string> expected() const { return expected_; }

  private:
    std::vector<std::string> expected_;
};

// Operations that belong to the main thread say so when a worker calls them.
TEST(ThreadCheck, MainThreadEntryPointsReportACallFromAWorker) {
    if (!thread_check::kEnabled) GTEST_SKIP() << "thread checks are compiled out of this build";
    OVWebSocketManage manager;
    FailureRecorder recorder;
    manager.closeNgWebsocket();
    EXPECT_TRUE(recorder.expected().empty()) << "the main thread may call it";

    std::thread worker([&] {
        manager.closeNgWebsocket();
        manager.reconnectDeviceInfoSocket();
    });
    worker.join();
    EXPECT_EQ(recorder.expected(), (std::vector<std::string>{"main thread", "main thread"}));
    manager.closeDeviceInfoWebsocket();
}

// Without a handler a failed check ends the process, naming what was expected.
TEST(ThreadCheckDeathTest, AFailedCheckAbortsWithWhatWasExpected) {
    if (!thread_check::kEnabled) GTEST_SKIP() << "thread checks are compiled out of this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ORVALLE_ASSERT_THREAD(false, "server thread"), "off the server thread");
    EXPECT_DEATH(
        {
            std::thread inner([] { ORVALLE_ASSERT_MAIN_THREAD(); });
            inner.join();
        },
        "off the main thread");
}

}  // namespace
