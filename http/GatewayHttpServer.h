// The local gateway's HTTP/1.1 server: listens on 127.0.0.1 only and runs on a context thread
// of its own. All connections are driven from one epoll descriptor that one GSource watches on
// the server's GMainContext, so other work on that context (the forwards' HTTP client) runs
// beside the connections unchanged.
//
// Per connection: the request head is parsed in place, kept-alive and pipelined requests are
// answered one after the other in order, a body is read whole (by Content-Length or chunked)
// before the request is served, replies go out with one writev (head and a body from memory) or
// with sendfile in turns of kFileTurnBytes (large files), one turn per ready connection per
// pass so that big downloads share the server fairly; reads are bounded the same way
// (kReadTurnBytes per connection, kReadPassBytes per pass). A reply may come later (Reply kept
// by the handler): the connection then waits, still watched, and a client that hangs up
// meanwhile is reported through the reply's hang-up callback. A hang-up is watched for the whole
// life of a connection. Idle connections are closed after kIdleSeconds, a request head must be
// whole within kHeadSeconds of its first byte, and at most `maxConnections` are open: the
// oldest idle one makes room for a new one. After the last reply of a connection its write side
// is shut and what the client still sends is read and dropped for a while (a lingering close),
// so that the client reads the whole reply rather than a reset. The input buffer is compacted as
// it is consumed and shrinks back to its resting size when the connection goes idle.
#pragma once

#include "http/HttpRequestParser.h"
#include "platform/ContextThread.h"
#include "platform/GObjectRef.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class GatewayHttpServer {
  public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    // Bytes of a large file sent to one connection before the next ready one gets its turn.
    static constexpr size_t kFileTurnBytes = 512 * 1024;
    // A connection with no traffic for this long is closed (forwards waiting for their reply
    // excepted: their own exchange has a time-out).
    static constexpr double kIdleSeconds = 60.0;
    // A request head must be whole this long after its first byte arrived (else 408).
    static constexpr double kHeadSeconds = 30.0;
    // After a connection's last reply, the client's remaining bytes are read and dropped for
    // this long at most (so that it reads the reply instead of a reset), and this many.
    static constexpr double kDrainSeconds = 2.0;
    static constexpr size_t kDrainBytes = 1 << 20;
    // Bytes read ahead from a connection while its current request is still being answered.
    static constexpr size_t kMaxReadAheadBytes = 64 * 1024;
    // Bytes read from one connection before the next ready one gets its turn, and from all
    // connections together in one pass of the server's loop.
    static constexpr size_t kReadTurnBytes = 256 * 1024;
    static constexpr size_t kReadPassBytes = 1024 * 1024;
    // Pipelined requests answered on one connection before the other ready ones get their turn.
    static constexpr int kRepliesPerTurn = 32;
    // The input buffer of an idle connection.
    static constexpr size_t kRestingBufferBytes = 16 * 1024;
    // Open connections at most (as many as nginx's default worker_connections).
    static constexpr size_t kMaxConnections = 512;

    // One request as the handlers see it; valid during the handler's call only.
    struct Request {
        const HttpRequestHead* head = nullptr;
        // The target's path, percent-encoded as received, "." and ".." segments resolved.
        std::string path;
        std::optional<std::string_view> query;  // after the "?", as received
        // The authority of an absolute-form target ("http://host:port/..."), else nothing.
        std::optional<std::string_view> targetAuthority;
        std::string_view body;  // the whole body (handle() only)
        uint16_t localPort = 0;
        const void* tag = nullptr;  // names the connection in console lines

        std::string_view method() const { return head->method; }
        std::optional<std::string_view> field(std::string_view name) const {
            return head->field(name);
        }
    };

    // A reply. The server adds Content-Length, Connection and Date.
    struct Response {
        Response() = default;
        explicit Response(unsigned code) : status(code) {}
        Response(Response&& other) noexcept;
        Response& operator=(Response&& other) noexcept;
        Response(const Response&) = delete;
        Response& operator=(const Response&) = delete;
        ~Response();

        unsigned status = 200;
        Fields fields;
        std::vector<uint8_t> body;  // a body from memory
        // Or a shared body: `bytesLength` bytes of `bytes` from `bytesOffset`.
        GBytesRef bytes;
        size_t bytesOffset = 0;
        size_t bytesLength = 0;
        // Or a part of an open file (owned: closed with the response).
        int fileFd = -1;
        uint64_t fileOffset = 0;
        uint64_t fileLength = 0;
        // HEAD: the length of the body that a GET would get, and no body bytes.
        bool headersOnly = false;
        // Closes the connection once the reply is sent.
        bool close = false;

        uint64_t bodyLength() const;
        // Closes the file part, if any (the reply goes out without it).
        void closeFile();
    };

    // An answer to give a refused request before any of its body is read: the connection is
    // closed after it.
    struct Refusal {
        unsigned status = 400;
        Fields fields;
    };

    class Connection;

    // Answers one request, now or later, on the server thread. Dropping a Reply that was not
    // sent leaves its connection waiting until the client goes or the server stops.
    class Reply {
      public:
        Reply() = default;
        Reply(std::weak_ptr<Connection> connection, uint64_t serial)
            : connection_(std::move(connection)), serial_(serial) {}

        // Sends the response; nothing when the client has gone (or the server stopped).
        void send(Response response);
        // Runs `onHangup` once, when the client closes its connection before send().
        void onHangup(std::function<void()> onHangup);
        // Whether the client still waits for this reply.
        bool isWaiting() const;

      private:
        std::weak_ptr<Connection> connection_;
        uint64_t serial_ = 0;
    };

    struct Handlers {
        // After the head, before any body byte: a refusal, or nothing to go on.
        std::function<std::optional<Refusal>(const Request&)> admit;
        // With the whole body: answer through the reply, now or later.
        std::function<void(const Request&, Reply)> handle;
        // A chunked body that grew past the limit (default: 413).
        std::function<Refusal(const Request&)> bodyTooLarge;
        // Runs on the server thread when it stops, after every connection was closed.
        std::function<void()> teardown;
    };

    GatewayHttpServer(std::string threadName, uint64_t maxBodyBytes,
                      size_t maxConnections = kMaxConnections);
    // Stops the server when it still runs.
    ~GatewayHttpServer();
    GatewayHttpServer(const GatewayHttpServer&) = delete;
    GatewayHttpServer& operator=(const GatewayHttpServer&) = delete;

    // Starts the thread and binds 127.0.0.1: `preferredPort` when not 0 and free; else, when
    // `fallbackToAnyPort` holds, a port the system picks (read back). False, with the reason in
    // `error`, when nothing could be bound; the thread is gone then.
    [[nodiscard]] bool start(uint16_t preferredPort, bool fallbackToAnyPort, Handlers handlers,
                             std::string* error = nullptr);
    // Stops listening, closes every connection, runs the teardown and joins the thread.
    void stop();

    bool isRunning() const { return running_.load(); }
    uint16_t port() const { return port_.load(); }
    bool isServerThread() const { return thread_.isCurrent(); }
    // Runs `fn` on the server thread (later). Dropped when not running.
    void post(std::function<void()> fn);

    // Open connections (server thread only; tests and benchmarks).
    size_t connectionCount() const { return connections_.size(); }
    // Bytes of input buffers the open connections hold (server thread only; tests).
    size_t bufferedBytes() const;
    // Whether the once-a-second look at deadlines runs (server thread only; tests).
    bool isSweeping() const { return static_cast<bool>(sweeper_); }

    // Binds a listening TCP socket to 127.0.0.1:`port` (0: the system picks) with a long
    // backlog; returns the descriptor and the bound port, or none with the reason in `error`.
    static UniqueFd listenLoopback(uint16_t port, uint16_t* bound, std::string* error);

  private:
    friend class Connection;

    bool setUp(uint16_t preferredPort, bool fallbackToAnyPort, std::string* error);
    void tearDown();
    static int onReady(int fd, unsigned condition, void* self);
    void dispatchEvents();
    void acceptAll();
    void sweep();
    // Starts or stops the sweep: it runs while a connection is open or the listener is paused.
    void updateSweeper();
    void closeConnection(int fd);
    // Closes the connection idle for the longest time; false when none is idle.
    bool closeOldestIdle();
    void setListening(bool on);
    void watch(Connection* connection, uint32_t events);

    ContextThread thread_;
    const uint64_t maxBodyBytes_;
    const size_t maxConnections_;
    Handlers handlers_;
    UniqueFd epollFd_;
    UniqueFd listenFd_;
    bool listening_ = false;  // the listener is in the epoll set
    size_t readBudget_ = 0;   // bytes the current pass may still read
    GSourceRef source_;
    GSourceRef sweeper_;
    std::unordered_map<int, std::shared_ptr<Connection>> connections_;  // server thread only
    std::vector<std::shared_ptr<Connection>> closing_;  // freed after the current pass
    std::atomic<bool> running_{false};
    std::atomic<uint16_t> port_{0};
    std::mutex mutex_;      // start and stop
    std::mutex postMutex_;  // posting, and the running flag's changes
};
