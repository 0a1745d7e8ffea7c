#include "platform/ContextThread.h"

#include "platform/Dispatch.h"

#include <utility>

namespace {

using Task = std::function<void()>;

gboolean runOnce(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) {
    delete static_cast<Task*>(data);
}

}  // namespace

ContextThread::ContextThread(std::string name)
    : name_(std::move(name)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { run(); });
}

ContextThread::~ContextThread() {
    // Quitting from inside the loop cannot race with g_main_loop_run() starting up.
    post([this] { g_main_loop_quit(loop_); });
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void ContextThread::run() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    // Let cancelled operations deliver their last callbacks so they release what they hold.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

void ContextThread::post(std::function<void()> fn) {
    if (!fn) return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runOnce, new Task(std::move(fn)), deleteTask);
    g_source_attach(source, context_);
    g_source_unref(source);
}

void ContextThread::sync(const std::function<void()>& fn) {
    if (isCurrent()) {
        fn();
        return;
    }
    dispatch::runAndWait([this](std::function<void()> task) { post(std::move(task)); }, fn);
}
