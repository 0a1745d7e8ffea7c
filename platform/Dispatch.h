// Where work runs: the main context, delayed calls, serial queues and a background pool.
//
// Every timer of the program goes through the clock returned by dispatch::clock(), so tests can
// install a ManualClock and advance time instead of sleeping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;

namespace dispatch {

using Task = std::function<void()>;

// Posts `fn` to the default main context. Safe from any thread; `fn` always runs later, never
// inside this call, even when called on the main thread.
void main(Task fn);

// Posts `fn` to `context` (the default main context when null), the same way: safe from any
// thread, and always later. The caller keeps the context alive until `fn` has run or the context
// is given up (its pending calls are then dropped without running).
void onContext(GMainContext* context, Task fn);

// True when the calling thread owns the default main context (the program's main thread).
bool isMainThread();

// Handle of one delayed call. Cancelling is safe from any thread, also after the call ran.
class DelayedCall {
  public:
    virtual ~DelayedCall() = default;
    virtual void cancel() = 0;
    // True while the call is scheduled and neither ran nor was cancelled.
    virtual bool isPending() const = 0;
};

// Source of time and timers. The system clock runs timers on the main context; the manual clock
// runs them when a test advances it.
class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic seconds, for measuring intervals.
    virtual double now() const = 0;
    // Wall-clock time in seconds since 1970.
    virtual double wallTime() const = 0;
    // Runs `fn` on the main context after `seconds`.
    virtual std::shared_ptr<DelayedCall> schedule(double seconds, Task fn) = 0;
    // Runs `fn` on `context` (a thread's own context) after `seconds`. The clock's own timer
    // hands it over by default; the system clock arms a timer on `context` itself. Cancelling
    // keeps `fn` from running, also once it was handed over.
    virtual std::shared_ptr<DelayedCall> scheduleOn(GMainContext* context, double seconds, Task fn);
};

class SystemClock final : public Clock {
  public:
    double now() const override;
    double wallTime() const override;
    std::shared_ptr<DelayedCall> schedule(double seconds, Task fn) override;
    std::shared_ptr<DelayedCall> scheduleOn(GMainContext* context, double seconds,
                                            Task fn) override;
};

// A clock that only moves when told to. Timers fire in order of their due time (ties in order of
// scheduling) on the thread that calls advance().
class ManualClock final : public Clock {
  public:
    explicit ManualClock(double wallStart = 1'700'000'000.0);
    double now() const override;
    double wallTime() const override;
    std::shared_ptr<DelayedCall> schedule(double seconds, Task fn) override;

    // Moves time forward, firing every timer that falls due on the way (also timers that the
    // fired ones schedule within the interval).
    void advance(double seconds);
    // Number of calls scheduled and neither fired nor cancelled.
    size_t pendingCount() const;

  private:
    struct Entry;
    class Handle;
    mutable std::mutex mutex_;
    double now_ = 0.0;
    double wallStart_;
    uint64_t nextSeq_ = 0;
    std::multimap<std::pair<double, uint64_t>, std::shared_ptr<Entry>> timers_;
};

// The clock in force; the system clock unless a test installed another.
Clock& clock();
void setClock(std::shared_ptr<Clock> clock);

// Shorthand for clock().schedule().
std::shared_ptr<DelayedCall> after(double seconds, Task fn);
// Shorthand for clock().scheduleOn().
std::shared_ptr<DelayedCall> afterOn(GMainContext* context, double seconds, Task fn);

// Holds at most one pending delayed call: scheduling again replaces (cancels) the earlier one.
// This is the "cancel previous requests, then perform after delay" idiom.
class DelayedCallSlot {
  public:
    DelayedCallSlot() = default;
    ~DelayedCallSlot();
    DelayedCallSlot(const DelayedCallSlot&) = delete;
    DelayedCallSlot& operator=(const DelayedCallSlot&) = delete;

    void schedule(double seconds, Task fn);
    void cancel();
    bool isPending() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<DelayedCall> call_;
};

// A worker thread that runs its tasks one after another, in order.
class SerialQueue {
  public:
    explicit SerialQueue(std::string name);
    // Finishes the tasks already queued, then stops the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task fn);
    // Runs `fn` on the queue and waits for it. Never call from the queue's own thread.
    void sync(const Task& fn);
    bool isCurrent() const;
    const std::string& name() const { return name_; }

  private:
    void run();
    std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

// Hands `fn` to `post` (which runs it on some other thread) and waits until it has run.
void runAndWait(const std::function<void(Task)>& post, const Task& fn);

// Runs `fn` on the shared background pool.
void background(Task fn);

// Names the calling thread after `name` (cut to the 15 bytes the system keeps), so that tools
// listing a process's threads tell its workers apart.
void nameThisThread(const std::string& name);

}  // namespace dispatch
