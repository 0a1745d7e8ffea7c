// Answers the computer's sleep notices while a video plays: the video player sets keepWake when
// its media begins and clears it when it ends; a sleep notice while it is set takes a short
// display assertion and releases it at once. Wake notices are written to the console.
#pragma once

#include "platform/PowerAssertions.h"

#include <atomic>
#include <memory>
#include <string>

class BRKeepWake {
  public:
    static constexpr const char* kSleepAssertionType = "PreventUserIdleDisplaySleep";
    static constexpr const char* kSleepAssertionName = "Describe Activity Type";

    // The shared instance, made on first use (on the main thread: it subscribes to sleep notices
    // there).
    static BRKeepWake& shareManager();

    BRKeepWake(const BRKeepWake&) = delete;
    BRKeepWake& operator=(const BRKeepWake&) = delete;

    void setKeepWake(bool keepWake) { keepWake_.store(keepWake); }
    bool keepWake() const { return keepWake_.load(); }

    // What the sleep watcher calls.
    void receiveSleepNote();
    void receiveWakeNote(const std::string& name);

    // The assertion backend (the keep-awake assertion's unless a test set one).
    void setBackendForTesting(std::shared_ptr<PowerAssertionBackend> backend);

  private:
    BRKeepWake();
    std::atomic<bool> keepWake_{false};
    std::shared_ptr<PowerAssertionBackend> backend_;
    std::unique_ptr<SleepNoticeWatcher> watcher_;
};
