// Reads one HTTP/1.x reply from the bytes of a connection as they arrive: the status line and
// header fields (at most kMaxHeadBytes of them), informational 1xx heads that precede the final
// one, and a body framed by Content-Length, chunked transfer coding or the end of the connection.
// It never reads past the end of its reply, so the bytes after it stay with the caller, and it
// tells whether the connection may carry another request afterwards.
#pragma once

#include "http/HttpChunkedBody.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ZMHttpReplyParser {
  public:
    using Bytes = std::vector<uint8_t>;

    enum class State { Head, Body, Done, Failed };
    enum class Failure {
        None,
        Malformed,     // not a reply this parser can read (status line, field, chunk size)
        HeadTooLarge,  // the head (or a chunked body's trailer section) passes kMaxHeadBytes
        BodyTooLarge,  // the body is longer than the largest body taken
        Truncated,     // the connection ended before the reply did
    };

    // The longest head taken, informational heads and trailers each counted on their own.
    static constexpr size_t kMaxHeadBytes = 64 * 1024;

    // `headRequest`: the reply answers a HEAD request, so no body follows its head.
    ZMHttpReplyParser(bool headRequest, size_t maxBodyBytes, size_t maxHeadBytes = kMaxHeadBytes);

    // Takes bytes of the connection; returns how many belong to this reply (all of them unless
    // the reply ended or failed inside them).
    size_t feed(const uint8_t* data, size_t size);
    // The peer closed the connection: a body that runs to the close ends here; anything else
    // still missing makes the reply truncated.
    void finishAtClose();

    State state() const { return state_; }
    bool done() const { return state_ == State::Done; }
    bool failed() const { return state_ == State::Failed; }
    Failure failure() const { return failure_; }
    // Whether any byte of the reply has arrived (1xx heads included).
    bool started() const { return started_; }

    // From the final head on.
    unsigned status() const { return status_; }
    const std::optional<std::string>& contentType() const { return contentType_; }
    // After Done: the connection may carry another request (HTTP/1.1 without "Connection:
    // close", or HTTP/1.0 with "Connection: keep-alive", and a body with a known end).
    bool reusable() const { return state_ == State::Done && keepAlive_ && !untilClose_; }

    const Bytes& body() const { return body_; }
    Bytes takeBody() { return std::move(body_); }

  private:
    size_t feedHead(const uint8_t* data, size_t size);
    bool parseHead();
    bool parseStatusLine(const std::string& line);
    bool parseField(const std::string& line);
    size_t feedBody(const uint8_t* data, size_t size);
    size_t feedChunked(const uint8_t* data, size_t size);
    bool appendBody(const uint8_t* data, size_t size);
    void fail(Failure failure);

    const bool headRequest_;
    const size_t maxBody_;
    const size_t maxHead_;

    State state_ = State::Head;
    Failure failure_ = Failure::None;
    bool started_ = false;
    std::string line_;  // the head being read

    unsigned status_ = 0;
    int minorVersion_ = 1;
    std::optional<std::string> contentType_;
    std::optional<uint64_t> contentLength_;
    bool chunked_ = false;
    bool otherCoding_ = false;  // a transfer coding other than chunked comes last
    bool connectionClose_ = false;
    bool connectionKeepAlive_ = false;

    bool keepAlive_ = false;
    bool untilClose_ = false;
    uint64_t remaining_ = 0;                 // bytes left of a Content-Length body
    std::optional<HttpChunkedBody> chunks_;  // a chunked body's decoder
    Bytes body_;
};
