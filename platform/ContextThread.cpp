/*
 * Runs a GLib loop on a thread of its own and moves work onto it. post() and sync() go through
 * dispatch, while later() attaches a timeout whose heap-allocated task passes between threads with
 * a release and acquire pair. stop() ends the loop from inside and then joins.
 */
#include "platform/ContextThread.h"

#include "platform/Dispatch.h"
#include "platform/ThreadHandoff.h"

#include <utility>

namespace {

gboolean runTask(gpointer data) {
    thread_handoff::acquire(data);
    (*static_cast<ContextThread::Task*>(data))();
    return G_SOURCE_REMOVE;
}

// Runs when the source is destroyed, which for a cancelled call can be on a thread other than the
// loop's.
void deleteTask(gpointer data) {
    thread_handoff::acquire(data);
    delete static_cast<ContextThread::Task*>(data);
}

}  // namespace

ContextThread::ContextThread(std::string name)
    : name_(std::move(name)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_.get(), FALSE)) {}

ContextThread::~ContextThread() {
    stop();
}

void ContextThread::start(std::function<bool()> setUp, Task tearDown) {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, setUp = std::move(setUp), tearDown = std::move(tearDown)] {
        // Stored before setUp, so that isCurrent() holds there and a sync() made from it runs
        // directly.
        threadId_.store(std::this_thread::get_id());
        dispatch::nameThisThread(name_);
        g_main_context_push_thread_default(context());
        if (!setUp || setUp()) g_main_loop_run(loop_.get());
        // Let cancelled operations deliver their last callbacks so they release what they hold.
        while (g_main_context_iteration(context(), FALSE)) {
        }
        // Runs even when setUp returned false and the loop was never entered.
        if (tearDown) tearDown();
        g_main_context_pop_thread_default(context());
        threadId_.store(std::thread::id());
    });
}

void ContextThread::post(Task fn) {
    dispatch::onContext(context(), std::move(fn));
}

void ContextThread::sync(const Task& fn) {
    // Queuing here would deadlock, as this thread would wait for a task only it can run.
    if (isCurrent()) {
        fn();
        return;
    }
    dispatch::runAndWait([this](Task task) { post(std::move(task)); }, fn);
}

GSourceRef ContextThread::later(double seconds, Task fn) {
    return laterOn(context(), seconds, std::move(fn));
}

GSourceRef ContextThread::laterOn(GMainContext* context, double seconds, Task fn) {
    // Adding 0.5 rounds to the nearest millisecond: 0.0006 s gives 1, 0.0004 s gives 0.
    auto interval = static_cast<guint>(seconds <= 0 ? 0 : seconds * 1000.0 + 0.5);
    GSourceRef source(g_timeout_source_new(interval));
    auto* task = new Task(std::move(fn));
    g_source_set_callback(source.get(), runTask, task, deleteTask);
    thread_handoff::release(task);
    g_source_attach(source.get(), context);
    return source;
}

void ContextThread::quit() {
    g_main_loop_quit(loop_.get());
}

void ContextThread::join() {
    if (thread_.joinable() && !isCurrent()) thread_.join();
}

void ContextThread::stop() {
    if (!thread_.joinable()) return;
    // Posted, not called directly: a quit that came before g_main_loop_run() would be lost, while
    // a queued one waits for the loop.
    post([this] { quit(); });
    join();
}
