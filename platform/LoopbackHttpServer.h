// An HTTP server (libsoup) that listens on 127.0.0.1 only and runs on a thread of its own with
// its own GMainContext: every hook of every connection runs there, one at a time, and nothing in
// it waits on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _SoupServer SoupServer;
typedef struct _GMainContext GMainContext;

class LoopbackHttpServer {
public:
    // Runs on the server thread with the new server, before it listens: add handlers, connect
    // signals. The teardown runs there too, after listening stopped and before the server is
    // dropped.
    using Setup = std::function<void(SoupServer*)>;
    using Teardown = std::function<void(SoupServer*)>;

    explicit LoopbackHttpServer(std::string threadName);
    // Stops the server when it still runs.
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Starts the thread and binds 127.0.0.1: `preferredPort` when it is not 0 and free; else,
    // when `fallbackToAnyPort` holds, a port the system picks (read back afterwards). Returns
    // false, with the reason in `error`, when nothing could be bound; the thread is gone then.
    bool start(uint16_t preferredPort, bool fallbackToAnyPort, Setup setup, Teardown teardown,
               std::string* error = nullptr);
    // Stops listening, closes every connection, runs the teardown and joins the thread.
    void stop();

    bool isRunning() const { return running_.load(); }
    // The bound port; 0 while not running. Fixed from start() to stop().
    uint16_t port() const { return port_.load(); }

    // Runs `fn` on the server thread (later, never inside this call). Dropped after stop().
    void post(std::function<void()> fn);
    // True on the server thread.
    bool isServerThread() const;

private:
    struct Shared;
    void run(Setup setup, uint16_t preferredPort, bool fallbackToAnyPort);

    std::string threadName_;
    std::shared_ptr<Shared> shared_;
    Teardown teardown_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint16_t> port_{0};
    std::mutex startStopMutex_;
};
