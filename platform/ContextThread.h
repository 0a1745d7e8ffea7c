// A worker thread that runs a GLib main loop on a main context of its own.
//
// Asynchronous GIO work (sockets, servers) attaches to the thread-default context of the thread
// that starts it; creating that work through post()/sync() keeps all of it on this thread, away
// from the program's main thread.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <thread>

class ContextThread {
public:
    explicit ContextThread(std::string name);
    // Stops the loop, runs what is still ready on the context, joins the thread. Owners release
    // their sources and sockets through sync() first.
    ~ContextThread();
    ContextThread(const ContextThread&) = delete;
    ContextThread& operator=(const ContextThread&) = delete;

    GMainContext* context() const { return context_; }
    // Runs `fn` on the thread later; safe from any thread.
    void post(std::function<void()> fn);
    // Runs `fn` on the thread and waits for it; runs it at once when called on the thread itself.
    void sync(const std::function<void()>& fn);
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    const std::string& name() const { return name_; }

private:
    void run();

    std::string name_;
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};
