/*
 * Runs callables elsewhere or later: on a GLib main context, after a delay, on a queue with its
 * own worker thread, or on a thread pool. after() and afterOn() ask the clock in the global slot,
 * so with a ManualClock installed timed work waits for advance(). Tasks handed to GLib live on the
 * heap and are marked with thread_handoff::release before the handover and acquire where they are
 * run or freed. Locks cover state changes only and are let go before a task is called, so a task
 * can schedule or cancel further work.
 */
#include "platform/Dispatch.h"

#include "platform/GObjectRef.h"
#include "platform/ThreadHandoff.h"

#include <glib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace dispatch {

namespace {

gboolean runTaskOnce(gpointer data) {
    thread_handoff::acquire(data);
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) {
    thread_handoff::acquire(data);  // a task that never ran is dropped on another thread
    delete static_cast<Task*>(data);
}

std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}

// Created on first use, so a call made during static initialisation of another source file still
// finds a clock.
std::shared_ptr<Clock>& clockSlot() {
    static std::shared_ptr<Clock> slot = std::make_shared<SystemClock>();
    return slot;
}

}  // namespace

void main(Task fn) {
    onContext(nullptr, std::move(fn));
}

void onContext(GMainContext* context, Task fn) {
    if (!fn) return;
    GSourceRef source(g_idle_source_new());
    // Idle sources start at a lower priority; this puts tasks level with timeouts, so a busy
    // context does not starve them. Sources of equal priority keep the order in which they were
    // attached.
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    auto* task = new Task(std::move(fn));
    g_source_set_callback(source.get(), runTaskOnce, task, deleteTask);
    // Must come after the last write to the task and before the attach, since the other thread may
    // run and delete it as soon as the source is attached.
    thread_handoff::release(task);
    g_source_attach(source.get(), context ? context : g_main_context_default());
    // Gives up the holder without destroying the source; otherwise leaving this function would
    // cancel the task.
    source.detach();
}

namespace {
// Static initialisation runs on the thread that starts the process: the main thread.
const std::thread::id kMainThreadId = std::this_thread::get_id();
}  // namespace

bool isMainThread() {
    // The second test also accepts a thread that currently owns the default context, even if it
    // did not start the process.
    return std::this_thread::get_id() == kMainThreadId ||
           g_main_context_is_owner(g_main_context_default());
}

// ---------------------------------------------------------------------------
// System clock: GLib timeout sources on the default main context.

namespace {

// While pending, the call owns its source and the source owns the call through the shared_ptr in
// its callback data. This cycle lets the timer fire even after the caller drops its handle, and
// fire() or cancel() breaks it by moving source_ out.
class SystemDelayedCall final : public DelayedCall,
                                public std::enable_shared_from_this<SystemDelayedCall> {
  public:
    explicit SystemDelayedCall(Task fn) : fn_(std::move(fn)) {}
    ~SystemDelayedCall() override { cancel(); }

    // Needs an object already owned by a shared_ptr, because of shared_from_this(); the
    // constructor therefore cannot do this work.
    void start(double seconds, GMainContext* context = nullptr) {
        // Delays beyond what a GLib timeout holds (about 49 days) wait as long as it can.
        const double millis = seconds <= 0 ? 0 : seconds * 1000.0 + 0.5;
        // A delay of 5,000,000 s is 5,000,000,000 ms, above the 4,294,967,295 that a guint holds,
        // so it is capped; converting it directly would be undefined.
        const auto interval =
            millis >= static_cast<double>(G_MAXUINT) ? G_MAXUINT : static_cast<guint>(millis);
        GSourceRef source(g_timeout_source_new(interval));
        // The source keeps the call alive until it fires or is destroyed.
        auto* self = new std::shared_ptr<SystemDelayedCall>(shared_from_this());
        g_source_set_callback(
            source.get(),
            [](gpointer data) -> gboolean {
                thread_handoff::acquire(data);
                auto call = *static_cast<std::shared_ptr<SystemDelayedCall>*>(data);
                call->fire();
                return G_SOURCE_REMOVE;
            },
            self,
            [](gpointer data) {
                thread_handoff::acquire(data);
                delete static_cast<std::shared_ptr<SystemDelayedCall>*>(data);
            });
        GSource* attached = source.get();
        {
            // Stored before attaching: a context on another thread can fire at once, and fire()
            // has to find source_ here to release it.
            std::lock_guard<std::mutex> lock(mutex_);
            source_ = std::move(source);
        }
        thread_handoff::release(self);
        g_source_attach(attached, context ? context : g_main_context_default());
    }

    void cancel() override {
        // Destroying the source frees its shared_ptr. If that was the last owner, the destructor
        // calls cancel() again, which would deadlock were mutex_ still held.
        GSourceRef source;  // destroyed outside the lock
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (state_ == State::Pending) state_ = State::Cancelled;
            source = std::move(source_);
        }
    }

    bool isPending() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ == State::Pending;
    }

  private:
    enum class State { Pending, Fired, Cancelled };

    void fire() {
        Task fn;
        GSourceRef source;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The lock settles a race with cancel(): whichever gets it first decides. A cancel()
            // that comes second returns without waiting, so the task may still be running at that
            // moment.
            if (state_ != State::Pending) return;
            state_ = State::Fired;
            fn = std::move(fn_);
            source = std::move(source_);
        }
        source.detach();  // running now: it ends by itself
        if (fn) fn();
    }

    mutable std::mutex mutex_;
    State state_ = State::Pending;
    GSourceRef source_;
    Task fn_;
};

}  // namespace

double SystemClock::now() const {
    // GLib counts in microseconds. The monotonic clock does not jump when the system time is set,
    // so differences between two readings stay meaningful.
    return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

double SystemClock::wallTime() const {
    return static_cast<double>(g_get_real_time()) / 1e6;
}

std::shared_ptr<DelayedCall> SystemClock::schedule(double seconds, Task fn) {
    auto call = std::make_shared<SystemDelayedCall>(std::move(fn));
    call->start(seconds);
    return call;
}

std::shared_ptr<DelayedCall> SystemClock::scheduleOn(GMainContext* context, double seconds,
                                                     Task fn) {
    auto call = std::make_shared<SystemDelayedCall>(std::move(fn));
    call->start(seconds, context);
    return call;
}

namespace {

// A call that another clock's timer hands over to a context when it falls due.
class HandedOverCall final : public DelayedCall {
  public:
    explicit HandedOverCall(Task fn) : fn_(std::move(fn)) {}
    void setTimer(std::shared_ptr<DelayedCall> timer) {
        std::lock_guard<std::mutex> lock(mutex_);
        timer_ = std::move(timer);
    }
    // On the target context.
    void run() {
        Task fn;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The timer may have queued this run before cancel() was called; the flag stops it in
            // that case.
            if (done_) return;
            done_ = true;
            fn = std::move(fn_);
        }
        if (fn) fn();
    }
    void cancel() override {
        std::shared_ptr<DelayedCall> timer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            fn_ = nullptr;
            // Taken out under the lock but cancelled after it, so that this mutex is not held
            // while the other clock's code runs.
            timer = std::move(timer_);
        }
        if (timer) timer->cancel();
    }
    bool isPending() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !done_;
    }

  private:
    mutable std::mutex mutex_;
    bool done_ = false;
    Task fn_;
    std::shared_ptr<DelayedCall> timer_;
};

}  // namespace

// Works in two steps for clocks without a scheduling of their own for contexts: the clock's timer
// falls due first, then the task is queued on the target context. It runs when that context next
// iterates, not at the moment the timer fires.
std::shared_ptr<DelayedCall> Clock::scheduleOn(GMainContext* context, double seconds, Task fn) {
    auto call = std::make_shared<HandedOverCall>(std::move(fn));
    // The context is held for as long as the timer's task is.
    std::shared_ptr<GMainContext> held(
        g_main_context_ref(context ? context : g_main_context_default()), g_main_context_unref);
    // A strong pointer would form a cycle, as the call holds the timer and the timer's task would
    // hold the call. With the weak one, a call whose handle is dropped before the timer falls due
    // does not run. Once queued, `pending` keeps it alive.
    std::weak_ptr<HandedOverCall> weak = call;
    call->setTimer(schedule(seconds, [weak, held] {
        if (auto pending = weak.lock()) onContext(held.get(), [pending] { pending->run(); });
    }));
    return call;
}

// ---------------------------------------------------------------------------
// Manual clock.

struct ManualClock::Entry {
    Task fn;
    // Decides who owns `fn`: cancel() and advance() both exchange it to true, and only the one
    // that saw false may touch the function.
    std::atomic<bool> done{false};
};

class ManualClock::Handle final : public DelayedCall {
  public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    // A cancelled entry stays in the clock's table and is skipped when it falls due, so the
    // handle never needs to reach back into a clock that may already be gone.
    void cancel() override {
        if (!entry_->done.exchange(true)) entry_->fn = nullptr;
    }
    bool isPending() const override { return !entry_->done.load(); }

  private:
    std::shared_ptr<Entry> entry_;
};

ManualClock::ManualClock(double wallStart) : wallStart_(wallStart) {}

double ManualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

double ManualClock::wallTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wallStart_ + now_;
}

std::shared_ptr<DelayedCall> ManualClock::schedule(double seconds, Task fn) {
    auto entry = std::make_shared<Entry>();
    entry->fn = std::move(fn);
    std::lock_guard<std::mutex> lock(mutex_);
    // The sequence number orders timers due at the same time by when they were scheduled: two
    // calls for 5 s at time 10 get the keys (15, 0) and (15, 1) on a fresh clock. A negative delay
    // counts as due now.
    timers_.emplace(std::make_pair(now_ + (seconds < 0 ? 0 : seconds), nextSeq_++), entry);
    return std::make_shared<Handle>(entry);
}

// Runs due timers on the calling thread, earliest first, with the clock set to each due time.
// Timers added by a task take part in the same pass: from 0, a timer at 2 that schedules another 3
// s later makes advance(5) run both, while advance(4) runs the first and leaves the second for
// later.
void ManualClock::advance(double seconds) {
    double target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target = now_ + seconds;
    }
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = timers_.begin();
            if (it == timers_.end() || it->first.first > target) {
                now_ = target;
                return;
            }
            now_ = it->first.first;
            entry = it->second;
            timers_.erase(it);
            // A cancelled entry is removed here without running, though the clock has already
            // moved to its due time.
            if (entry->done.exchange(true)) continue;
        }
        // Called without the lock, since tasks commonly call now() or schedule(), which take the
        // same mutex.
        if (entry->fn) entry->fn();
    }
}

size_t ManualClock::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& [due, entry] : timers_) {
        if (!entry->done.load()) ++count;
    }
    return count;
}

Clock& clock() {
    std::lock_guard<std::mutex> lock(clockMutex());
    return *clockSlot();
}

void setClock(std::shared_ptr<Clock> newClock) {
    // clock() hands out a plain reference that another thread may still be using (a background
    // task reading the time, a timer being scheduled), so a replaced clock is kept, not destroyed.
    // Clocks are replaced only by tests, a few times per process.
    static std::vector<std::shared_ptr<Clock>> retired;
    std::lock_guard<std::mutex> lock(clockMutex());
    // A null argument installs a fresh SystemClock. Timers scheduled earlier stay with the clock
    // they were made on.
    retired.push_back(std::exchange(
        clockSlot(), newClock ? std::move(newClock) : std::make_shared<SystemClock>()));
}

std::shared_ptr<DelayedCall> after(double seconds, Task fn) {
    return clock().schedule(seconds, std::move(fn));
}

std::shared_ptr<DelayedCall> afterOn(GMainContext* context, double seconds, Task fn) {
    return clock().scheduleOn(context, seconds, std::move(fn));
}

// ---------------------------------------------------------------------------

DelayedCallSlot::~DelayedCallSlot() {
    cancel();
}

void DelayedCallSlot::schedule(double seconds, Task fn) {
    // The new call is made before the old one is cancelled, so the old one can still run if it
    // falls due in between.
    auto call = after(seconds, std::move(fn));
    std::shared_ptr<DelayedCall> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::exchange(call_, std::move(call));
    }
    if (previous) previous->cancel();
}

void DelayedCallSlot::cancel() {
    std::shared_ptr<DelayedCall> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::exchange(call_, nullptr);
    }
    // Cancelled outside the lock, because this may destroy what the task captured, and such a
    // destructor could use this slot again.
    if (previous) previous->cancel();
}

bool DelayedCallSlot::isPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return call_ && call_->isPending();
}

// ---------------------------------------------------------------------------

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
    // Started in the body, when all members have been constructed, because the worker uses the
    // mutex, the condition and the task list at once.
    worker_ = std::thread([this] {
        nameThisThread(name_);
        run();
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex: otherwise the worker could test the condition, miss the
        // notification and sleep forever, and the join below would not return.
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(Task fn) {
    if (!fn) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const Task& fn) {
    // Must not be called from a task of this queue, as the worker would wait for a task that only
    // it can run.
    runAndWait([this](Task task) { async(std::move(task)); }, fn);
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == worker_.get_id();
}

void SerialQueue::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Checks for an empty list, not for stopping_, so tasks still queued when the
            // destructor starts are run before the thread ends.
            if (tasks_.empty()) return;  // stopping and drained
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

// ---------------------------------------------------------------------------

void runAndWait(const std::function<void(Task)>& post, const Task& fn) {
    // These locals are captured by reference from another thread, which works because this
    // function stays here until the task is done. It follows that `post` must run the task in the
    // end; if it drops it, the wait does not return.
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    post([&] {
        fn();
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        // Notified while the lock is held: the waiter cannot return and destroy the condition
        // variable until this block has finished with it.
        doneCv.notify_all();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void background(Task fn) {
    if (!fn) return;
    // Created on first use and kept for the life of the process. hardware_concurrency() may return
    // 0, which still gives 4 threads; 16 cores give 16.
    static GThreadPool* pool = [] {
        GThreadPool* p = g_thread_pool_new(
            [](gpointer data, gpointer) {
                thread_handoff::acquire(data);
                std::unique_ptr<Task> task(static_cast<Task*>(data));
                (*task)();
            },
            nullptr, static_cast<gint>(std::max(4u, std::thread::hardware_concurrency())), FALSE,
            nullptr);
        return p;
    }();
    auto* task = new Task(std::move(fn));
    thread_handoff::release(task);
    g_thread_pool_push(pool, task, nullptr);
}

void nameThisThread(const std::string& name) {
    // Linux allows 15 characters plus the NUL and refuses longer names outright, so
    // "context-thread-one" is set as "context-thread-".
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace dispatch
