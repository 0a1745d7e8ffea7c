// The HTTP/1.1 transport of plain "http://" exchanges for a session that runs on a caller's
// context (the local gateway's server thread): a pool of kept-alive connections per host, each a
// non-blocking socket, all of them watched through one epoll descriptor that a single source of
// the context polls. A request goes out in one vectored write of head and body and its reply is
// read by ZMHttpReplyParser; the connection goes back to its host's pool when the reply allows.
//
// Idle connections are not probed before use: the most recently used one is taken, and a request
// that is safe to send again gets one more try on a fresh connection when a reused one fails
// before any byte of the reply came (the peer had closed it meanwhile). A request that is not safe
// to send again always travels on a fresh connection. An idle connection that the peer closes is
// noticed through the same epoll watch and dropped.
//
// Made, used and destroyed on the thread that iterates its context. Time-outs are the caller's:
// it aborts an exchange that stayed idle too long.
#pragma once

#include "http/HttpTypes.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ZMHttpTransport {
  public:
    using Bytes = http::Bytes;

    struct Request {
        std::string method = "GET";
        std::string host;  // a name or an address (IPv6 without brackets)
        uint16_t port = 80;
        std::string target;  // path and query, as they go on the request line
        // Sent in order after Host and User-Agent; the transport writes Content-Length itself
        // and leaves out the fields that describe the connection or the framing. A method or a
        // field name that is not a token, or a target or value holding CR, LF or NUL (or a
        // target holding a blank), refuses the request: it fails without anything being sent.
        http::Headers headers;
        std::optional<Bytes> body;
        // May be sent again when a reused connection breaks before any reply byte came, and so
        // may travel on an idle connection at all.
        bool resendable = false;
        size_t maxReplyBytes = http::kMaxApiReplyBytes;
    };

    struct Result {
        bool failed = false;
        bool tooLarge = false;
        bool refused = false;   // nothing was sent: the request could not be written safely
        std::string errorText;  // when failed
        unsigned status = 0;
        std::optional<std::string> contentType;  // the whole field value
        Bytes body;
    };

    struct Events {
        std::function<void()> progress;          // something was sent or received
        std::function<void(uint64_t)> bodySent;  // body bytes handed to the connection so far
        std::function<void(Result)> done;        // exactly once, never inside start()
    };

    // A started exchange. abort() ends it at once (done then runs with a cancelled failure,
    // inside the call); afterwards, or once done ran, it does nothing.
    class Exchange {
      public:
        virtual ~Exchange() = default;
        virtual void abort() = 0;
    };

    ZMHttpTransport(GMainContext* context, std::string userAgent, unsigned maxConnectionsPerHost);
    // Fails the exchanges still running (each done runs once) and closes every connection.
    ~ZMHttpTransport();
    ZMHttpTransport(const ZMHttpTransport&) = delete;
    ZMHttpTransport& operator=(const ZMHttpTransport&) = delete;

    // Starts an exchange; `done` runs later on the context, once.
    std::shared_ptr<Exchange> start(Request request, Events events);

    // Connections open to all hosts now, and of those the idle ones (for tests).
    size_t openConnections() const;
    size_t idleConnections() const;

    // An idle connection unused for this long is closed.
    static constexpr double kIdleSeconds = 60.0;
    // Reply bytes read from one connection before the context's other sources get their turn,
    // and from all connections together in one pass: a peer that sends without pause never
    // holds the thread that the transport shares with its caller.
    static constexpr size_t kReadTurnBytes = 256 * 1024;
    static constexpr size_t kReadPassBytes = 1024 * 1024;

    // The failure text of the client's own errors: Error Domain=orvalle-http Code=<code> "<text>".
    static std::string localError(int code, const std::string& text);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};
