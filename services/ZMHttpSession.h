// The one HTTP session of the process: a libsoup session that lives on a thread of its own with
// its own main context, so exchanges can be started from any thread and nothing ever waits on the
// main thread. It keeps no cookies and no cache. Each exchange has an idle time-out of its own.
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
};

// What came back.
struct ZMHttpOutcome {
    bool failed = false;    // the transfer failed (time-out, refused, cancelled, broken reply)
    bool timedOut = false;  // the failure was the idle time-out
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

    ZMHttpSession(const ZMHttpSession&) = delete;
    ZMHttpSession& operator=(const ZMHttpSession&) = delete;

    // The session thread's state; opaque outside the implementation.
    struct Impl;

  private:
    ZMHttpSession();
    ~ZMHttpSession();

    std::unique_ptr<Impl> impl_;
};
