// The one display-sleep assertion of the process, held while any reason to stay awake holds:
// a running transfer, an open video window, an open camera window. Releasing one reason never
// drops another's. Safe from any thread; the assertion itself is taken and released on a queue of
// its own, so no caller waits on the session bus.
#pragma once

#include "platform/Dispatch.h"
#include "platform/PowerAssertions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

enum class KeepWakeReason : uint8_t {
    Transfers = 1 << 0,
    VideoWindow = 1 << 1,
    CameraWindow = 1 << 2,
};

class KeepWakeAssertion {
  public:
    static constexpr const char* kAssertionType = "NoDisplaySleepAssertion";
    static constexpr const char* kAssertionName = "电脑进入休眠会中断上传下载任务。";

    // The process-wide instance, on the session's idle inhibitor.
    static KeepWakeAssertion& shared();

    explicit KeepWakeAssertion(std::shared_ptr<PowerAssertionBackend> backend);
    ~KeepWakeAssertion();

    void take(KeepWakeReason reason);
    void release(KeepWakeReason reason);
    // Drops every reason and the assertion (termination).
    void releaseAll();

    bool holds(KeepWakeReason reason) const;
    // Whether the assertion is held now (after the queued work ran: see flush()).
    bool isAsserted() const;
    // Waits until the queued takes and releases have run.
    void flush();

    std::shared_ptr<PowerAssertionBackend> backend() const;
    // Replaces the backend (tests); the held assertion, if any, is forgotten.
    void setBackend(std::shared_ptr<PowerAssertionBackend> backend);

  private:
    // Changes the reasons and, unless nothing is left to do, has the queue reconcile.
    void setReasons(const std::function<uint8_t(uint8_t)>& change);
    // On the queue: takes or releases the assertion so that it matches the reasons.
    void reconcile();

    mutable std::mutex mutex_;
    uint8_t reasons_ = 0;
    uint32_t assertionId_ = 0;
    std::shared_ptr<PowerAssertionBackend> backend_;
    dispatch::SerialQueue queue_{"keep-wake"};
};
