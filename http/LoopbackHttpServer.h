// An HTTP server (libsoup) that listens on 127.0.0.1 only and runs on a context thread of its
// own: every hook of every connection runs there, one at a time, and nothing in it waits on the
// main thread. Request paths reach the handlers percent-encoded as received (after the URI
// parser's normalisation, which resolves "." and ".." segments, also those written as "%2E"),
// never decoded by the server. Kept-alive connections whose client has gone are closed (see
// IdleConnectionReaper).
#pragma once

#include "http/IdleConnectionReaper.h"
#include "platform/ContextThread.h"
#include "platform/GObjectRef.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

typedef struct _SoupServer SoupServer;

class LoopbackHttpServer {
  public:
    // Runs on the server thread with the new server, before it listens: add handlers, connect
    // signals. The teardown runs there too, after every connection was closed and before the
    // server is dropped.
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
    [[nodiscard]] bool start(uint16_t preferredPort, bool fallbackToAnyPort, Setup setup,
                             Teardown teardown, std::string* error = nullptr);
    // Stops listening, closes every connection, runs the teardown and joins the thread.
    void stop();

    bool isRunning() const { return running_.load(); }
    // The bound port; 0 while not running. Fixed from start() to stop().
    uint16_t port() const { return port_.load(); }

    // Runs `fn` on the server thread (later, never inside this call). Dropped when not running.
    void post(std::function<void()> fn);
    bool isServerThread() const { return thread_.isCurrent(); }

    // Binds `server` to 127.0.0.1:`port` (0: the system picks one) with a listen backlog long
    // enough for a burst of connections; `https` when the server has its certificate. Returns
    // the bound port, or 0 with the reason in `error`. On the server's thread. Every loopback
    // server of the program and of its tests listens through this.
    static uint16_t listenLoopback(SoupServer* server, uint16_t port, bool https,
                                   std::string* error = nullptr);

  private:
    ContextThread thread_;
    GObjectRef<SoupServer> server_;                 // server thread only
    std::unique_ptr<IdleConnectionReaper> reaper_;  // server thread only
    Teardown teardown_;
    std::atomic<bool> running_{false};
    std::atomic<uint16_t> port_{0};
    std::mutex mutex_;      // start and stop
    std::mutex postMutex_;  // posting, and the running flag's changes
};
