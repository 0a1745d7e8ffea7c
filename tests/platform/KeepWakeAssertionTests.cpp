// The one keep-awake assertion, held while any reason holds.
#include "platform/DisplayIdleInhibitor.h"
#include "platform/KeepWakeAssertion.h"
#include "shell/BRKeepWake.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Stands in for the system's power service. A call is logged before its outcome is decided, so
// failed attempts appear in the log too, while held changes only on success and so equals the
// assertions still open.
class FakePowerBackend : public PowerAssertionBackend {
  public:
    uint32_t create(const std::string& type, const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back("create " + type + " " + name);
        // Zero is the failure answer. Ids start at 1, so a successful create can't be mistaken for
        // a failed one. With failCreates at 1, the first call returns 0 and the second returns id
        // 1.
        if (failCreates > 0) {
            --failCreates;
            return 0;
        }
        ++held;
        return nextId++;
    }
    bool release(uint32_t id) override {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back("release " + std::to_string(id));
        // A failed release leaves held as it was: the assertion still counts as open until a later
        // release succeeds.
        if (failReleases > 0) {
            --failReleases;
            return false;
        }
        --held;
        return true;
    }
    // Guards the fields inside create and release. The tests read and set them without the lock,
    // so they must do that only when no backend call can be running, for example after a flush.
    std::mutex mutex;
    std::vector<std::string> log;
    int held = 0;
    int failCreates = 0;
    int failReleases = 0;
    uint32_t nextId = 1;
};

using R = KeepWakeReason;

struct KeepWakeFixture : ::testing::Test {
    // Declared before keepWake because members are built in declaration order and keepWake is
    // given this pointer.
    std::shared_ptr<FakePowerBackend> backend = std::make_shared<FakePowerBackend>();
    KeepWakeAssertion keepWake{backend};
    // Flushes first so that the answer takes in the calls to take and release made so far, not
    // just those already carried out.
    bool asserted() {
        keepWake.flush();
        return keepWake.isAsserted();
    }
};

struct ReasonStep {
    bool take;
    R reason;
    bool assertedAfter;
};
struct ReasonCase {
    // Becomes part of the test's name through the generator below, so it must be unique and hold
    // only letters and digits (GoogleTest rejects other characters such as spaces).
    const char* name;
    std::vector<ReasonStep> steps;
};

class KeepWakeReasonsTest : public KeepWakeFixture,
                            public ::testing::WithParamInterface<ReasonCase> {};

// Checks the state after each step, not just at the end, so a reason dropped too early shows up at
// the step that did it. Steps are numbered from 0 in the failure message.
TEST_P(KeepWakeReasonsTest, HeldWhileAnyReasonHolds) {
    int step = 0;
    for (const ReasonStep& s : GetParam().steps) {
        if (s.take) {
            keepWake.take(s.reason);
        } else {
            keepWake.release(s.reason);
        }
        EXPECT_EQ(asserted(), s.assertedAfter) << "step " << step;
        ++step;
    }
    EXPECT_LE(backend->held, 1);  // never more than one assertion
}

const ReasonCase kReasonCases[] = {
    {"TransfersAlone", {{true, R::Transfers, true}, {false, R::Transfers, false}}},
    {"VideoAlone", {{true, R::VideoWindow, true}, {false, R::VideoWindow, false}}},
    {"CameraAlone", {{true, R::CameraWindow, true}, {false, R::CameraWindow, false}}},
    // A transfer ends while a video plays: the video's reason keeps the display awake.
    {"TransferEndsDuringVideo",
     {{true, R::VideoWindow, true},
      {true, R::Transfers, true},
      {false, R::Transfers, true},
      {false, R::VideoWindow, false}}},
    {"VideoClosesDuringCamera",
     {{true, R::CameraWindow, true},
      {true, R::VideoWindow, true},
      {false, R::VideoWindow, true},
      {false, R::CameraWindow, false}}},
    // The same reason taken twice is one reason: one release drops it.
    {"TakenTwiceReleasedOnce",
     {{true, R::Transfers, true}, {true, R::Transfers, true}, {false, R::Transfers, false}}},
    {"ReleaseWithNoneHeld", {{false, R::VideoWindow, false}}},
    {"ReleaseOfAnotherReason", {{true, R::Transfers, true}, {false, R::CameraWindow, true}}},
};

INSTANTIATE_TEST_SUITE_P(Reasons, KeepWakeReasonsTest, ::testing::ValuesIn(kReasonCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeepWakeFixture, TakesOneAssertionOfTheDisplaySleepKind) {
    keepWake.take(R::Transfers);
    keepWake.take(R::VideoWindow);
    keepWake.take(R::CameraWindow);
    keepWake.flush();
    // The whole log is compared, so a second create for the second or third reason would fail
    // here, as would a different assertion type or text.
    EXPECT_EQ(backend->log,
              (std::vector<std::string>{
                  "create NoDisplaySleepAssertion 电脑进入休眠会中断上传下载任务。"}));
    keepWake.releaseAll();
    EXPECT_FALSE(asserted());
    EXPECT_EQ(backend->held, 0);
}

TEST_F(KeepWakeFixture, FailedCreateAndReleaseAreRetriedByTheNextCall) {
    // The first create returns 0, so nothing is asserted although the reason was taken. The second
    // take names the same reason and must still reach the backend, so a repeated take can't simply
    // be ignored while no assertion is open.
    backend->failCreates = 1;
    keepWake.take(R::Transfers);
    EXPECT_FALSE(asserted());
    keepWake.take(R::Transfers);  // the next poll that finds a transfer tries again
    EXPECT_TRUE(asserted());

    backend->failReleases = 1;
    keepWake.release(R::Transfers);
    EXPECT_TRUE(asserted());  // the id stays so that a later release tries again
    // failReleases is back at 0 by now, so this call succeeds and held goes from 1 to 0. Ignoring
    // a repeated release would leave the display awake for good.
    keepWake.release(R::Transfers);
    EXPECT_FALSE(asserted());
    EXPECT_EQ(backend->held, 0);
}

TEST_F(KeepWakeFixture, ConcurrentTakersAndReleasersEndConsistent) {
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    const R reasons[] = {R::Transfers, R::VideoWindow, R::CameraWindow};
    for (R reason : reasons) {
        threads.emplace_back([this, reason] {
            for (int i = 0; i < kRounds; ++i) {
                keepWake.take(reason);
                keepWake.release(reason);
            }
            // Each thread ends with a take, so whatever the interleaving of the 200 rounds, all
            // three reasons hold after the joins and exactly one assertion must be open.
            keepWake.take(reason);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(asserted());
    EXPECT_EQ(backend->held, 1);
    keepWake.release(R::Transfers);
    keepWake.release(R::VideoWindow);
    EXPECT_TRUE(asserted());  // the camera's reason still holds
    keepWake.release(R::CameraWindow);
    EXPECT_FALSE(asserted());
    EXPECT_EQ(backend->held, 0);
}

TEST(DisplayIdleInhibitorTest, MissingBusesAreTolerated) {
    // No socket exists at this path, so connecting fails. Both variables are set before the
    // inhibitor is built, which keeps the test away from the real session and system buses.
    const std::string nowhere =
        "unix:path=" + testing_support::sandboxRoot() + "/runtime/no-such-bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
    auto inhibitor = std::make_shared<DisplayIdleInhibitor>();
    EXPECT_EQ(inhibitor->create("NoDisplaySleepAssertion", "test"), 0u);
    EXPECT_TRUE(inhibitor->release(5));  // nothing of ours to release

    KeepWakeAssertion keepWake(inhibitor);
    keepWake.take(R::VideoWindow);
    keepWake.flush();
    // Holding a reason and having an assertion are separate states: the create failed, yet the
    // reason stays recorded.
    EXPECT_FALSE(keepWake.isAsserted());
    EXPECT_TRUE(keepWake.holds(R::VideoWindow));
}

TEST(BRKeepWakeTest, SleepNoticeTakesAndDropsAnAssertionOnlyWhileAVideoPlays) {
    // Set before the shared manager is first asked for in this test, so that an attempt to reach
    // the system bus finds no socket.
    setenv("DBUS_SYSTEM_BUS_ADDRESS",
           ("unix:path=" + testing_support::sandboxRoot() + "/runtime/no-system-bus").c_str(), 1);
    auto backend = std::make_shared<FakePowerBackend>();
    BRKeepWake& keepWake = BRKeepWake::shareManager();
    EXPECT_EQ(&keepWake, &BRKeepWake::shareManager());
    keepWake.setBackendForTesting(backend);

    keepWake.setKeepWake(false);
    keepWake.receiveSleepNote();
    EXPECT_TRUE(backend->log.empty());

    keepWake.setKeepWake(true);
    keepWake.receiveSleepNote();
    // One sleep notice creates an assertion and releases it straight away. The released id is 1
    // because the fake hands out that id first.
    EXPECT_EQ(backend->log,
              (std::vector<std::string>{"create PreventUserIdleDisplaySleep Describe Activity Type",
                                        "release 1"}));
    EXPECT_EQ(backend->held, 0);

    // A failed creation releases nothing.
    backend->log.clear();
    backend->failCreates = 1;
    keepWake.receiveSleepNote();
    // The single entry is the failed create. A release of id 0 would have added a second one.
    EXPECT_EQ(backend->log.size(), 1u);
    keepWake.setKeepWake(false);
    // The manager is shared by the whole process and outlives this test, so its flag and backend
    // are reset to keep later tests off this fake.
    keepWake.setBackendForTesting(nullptr);
}

}  // namespace
