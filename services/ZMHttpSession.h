// The one HTTP session of the process: a libsoup session that lives on a thread of its own with
// its own main context, so exchanges can be started from any thread and nothing ever waits on the
// main thread. A server thread that forwards requests may instead keep a session of its own on
// its context: its exchanges then run and answer there without crossing threads, and its plain
// "http://" exchanges travel on the client's own kept-alive transport (ZMHttpTransport) rather
// than libsoup, which stays for "https://". It keeps no cookies and no cache. Each exchange has
// an idle time-out and a largest reply of its own, and holds the session's state by shared
// ownership, so a task handle may outlive the session (cancelling it then does nothing).
#pragma once

#include "services/ZMHttpRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What to send.
struct ZMHttpOutgoing {
    std::string method = "GET";
    std::string url;
    // Applied in order; each replaces an earlier field of the same name (any letter case).
    ZMHttpRequest::Headers headers;
    std::optional<ZMHttpRequest::Bytes> body;
    // Seconds without any progress (connecting, sending or receiving) before the exchange fails
    // as timed out.
    double idleTimeout = 60.0;
    // Seconds the whole exchange may take, however steadily bytes come (0: no such limit); past
    // it the exchange fails as timed out, like an idle one.
    double totalTimeout = 0.0;
    // The longest reply body taken; a longer one fails the exchange as too large.
    size_t maxReplyBytes = ZMHttpRequestOptions::kMaxApiReplyBytes;
    // May travel on an idle keep-alive connection (and be sent again should that connection
    // break before any reply came), also when its method is POST.
    bool idempotent = false;
    // Set when the request could not be built safely: the exchange then fails at once with this
    // text, without sending anything.
    std::optional<std::string> refusal;
};

// What came back.
struct ZMHttpOutcome {
    bool failed = false;    // the transfer failed (time-out, refused, cancelled, broken reply)
    bool timedOut = false;  // the failure was the idle time-out
    bool tooLarge = false;  // the failure was a reply longer than the exchange takes
    bool refused = false;   // nothing was sent: the request could not be built safely
    std::string errorText;  // readable text of the failure; empty when none
    unsigned status = 0;    // HTTP status; 0 when no reply head arrived
    std::optional<std::string> mimeType;  // Content-Type without parameters
    ZMHttpRequest::Bytes body;            // the whole reply body (empty when failed)
};

class ZMHttpSession {
  public:
    // Runs on the session's thread, exactly once per exchange.
    using Finished = std::function<void(ZMHttpOutcome)>;

    static ZMHttpSession& shared();

    // Starts an exchange; returns at once. An address that cannot be used fails the exchange
    // (still through `finished`, never inside this call).
    std::shared_ptr<ZMHttpTask> send(ZMHttpOutgoing request, Finished finished);

    // The shared session lives as long as the process; tests make sessions of their own.
    ZMHttpSession();
    // A session without a thread of its own: made, used and destroyed on the thread that iterates
    // `context` (its thread-default context), where its exchanges run and finish. send() and the
    // tasks' cancel() stay safe from any thread.
    explicit ZMHttpSession(GMainContext* context);
    // Aborts the exchanges still running (each still finishes once) and stops the thread, or, for
    // a session on a caller's context, runs that context until they have finished.
    ~ZMHttpSession();
    ZMHttpSession(const ZMHttpSession&) = delete;
    ZMHttpSession& operator=(const ZMHttpSession&) = delete;

    // Parallel connections of the session, in all and to one host. The pages' API calls reach the
    // device through the gateway over as many connections as the web views open (six per page,
    // several pages at once) besides the program's own calls, and each should find a connection
    // without queueing behind a slow one; a small device still sees a bounded number. The own
    // transport of a session on a caller's context keeps to the figure per host.
    static constexpr unsigned kMaxConnections = 64;
    static constexpr unsigned kMaxConnectionsPerHost = 32;

    // The session thread's state; opaque outside the implementation.
    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};
