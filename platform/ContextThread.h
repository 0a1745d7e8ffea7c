// A worker thread that runs a GLib main loop on a main context of its own. libsoup binds its
// sessions and servers to the thread-default context they are made on, so objects that must never
// wait on the program's main thread (the HTTP session, the loopback servers) live on one of these.
#pragma once

#include "platform/GObjectRef.h"

#include <glib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class ContextThread {
  public:
    using Task = std::function<void()>;

    explicit ContextThread(std::string name);
    // Stops the loop and joins the thread when still running.
    ~ContextThread();
    ContextThread(const ContextThread&) = delete;
    ContextThread& operator=(const ContextThread&) = delete;

    // Starts the thread. On it, with the context as thread default, `setUp` runs first; the loop
    // runs only when it returns true; `tearDown` runs after the loop has ended.
    void start(std::function<bool()> setUp = {}, Task tearDown = {});

    // Queues `fn` to run on the thread, later, in the order queued. Safe from any thread.
    void post(Task fn);
    // Runs `fn` on the thread and waits for it; runs it at once when called on the thread itself.
    // The thread must have been started.
    void sync(const Task& fn);
    // Whether the caller runs on the thread (also inside `setUp` and `tearDown`). Safe from any
    // thread, also while the thread is being started or joined.
    bool isCurrent() const { return std::this_thread::get_id() == threadId_.load(); }
    // Runs `fn` on the thread after `seconds`. Dropping the returned holder cancels the call;
    // detach() it to let the call run anyway.
    [[nodiscard]] GSourceRef later(double seconds, Task fn);
    // The same on any context.
    [[nodiscard]] static GSourceRef laterOn(GMainContext* context, double seconds, Task fn);

    // Ends the loop; from the thread itself, or through post().
    void quit();
    // Waits for the thread to end (the loop ended by quit()). Never from the thread itself.
    void join();
    // quit() then join(), from any other thread.
    void stop();

    GMainContext* context() const { return context_.get(); }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    GMainContextRef context_;
    GMainLoopRef loop_;
    std::thread thread_;
    // The id of the running thread, set by the thread itself: thread_ is written by start() and
    // join() on the owner's side and must not be read from other threads.
    std::atomic<std::thread::id> threadId_{};
};
