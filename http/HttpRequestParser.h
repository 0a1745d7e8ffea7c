// Reads an HTTP/1.x request head in place: the request line and the header fields become views
// into the caller's buffer, nothing is copied. Every byte comes from outside the program: the
// parser checks what it reads against the grammar and against fixed limits, and tells the
// server which status a malformed or oversized head gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HttpHeaderField {
    std::string_view name;
    std::string_view value;  // surrounding blanks removed
};

// How a request's body is delimited.
enum class HttpBodyFraming { None, Length, Chunked };

// A parsed request head; its views point into the buffer given to HttpRequestParser::parse.
struct HttpRequestHead {
    std::string_view method;
    std::string_view target;
    int minorVersion = 1;  // HTTP/1.<minorVersion>
    std::vector<HttpHeaderField> fields;
    HttpBodyFraming framing = HttpBodyFraming::None;
    uint64_t contentLength = 0;  // with HttpBodyFraming::Length

    // The first field named `name` (letter case aside).
    std::optional<std::string_view> field(std::string_view name) const;
    // Whether a comma-separated field named `name` lists `token` (letter case aside), in any of
    // its occurrences.
    bool fieldHasToken(std::string_view name, std::string_view token) const;
    // Whether the connection stays open after this request: HTTP/1.1 unless "Connection:
    // close", HTTP/1.0 only with "Connection: keep-alive".
    bool keepAlive() const;
};

class HttpRequestParser {
  public:
    // The request line and all header fields together.
    static constexpr size_t kMaxHeadBytes = 64 * 1024;
    static constexpr size_t kMaxHeaderFields = 100;
    static constexpr size_t kMaxTargetBytes = 8 * 1024;

    HttpRequestParser() = delete;

    // The size of the head at the start of `data` (up to and including the empty line that ends
    // it), or 0 while it is incomplete. `scanned` carries how far an earlier call on the same,
    // since grown, data already looked, so that a head arriving byte by byte is scanned once.
    static size_t headSize(std::string_view data, size_t* scanned = nullptr);

    // Parses a complete head (as measured by headSize). Returns 0 and fills `head`, or the
    // status the request is refused with: 400 for anything malformed (an invalid Content-Length
    // or Transfer-Encoding among them, a transfer coding in an HTTP/1.0 request, a second Host
    // field), 414 for a target over kMaxTargetBytes, 431 for a head over kMaxHeadBytes or too
    // many fields, 501 for a transfer coding other than chunked, 505 for a version other than
    // 1.x.
    static unsigned parse(std::string_view text, HttpRequestHead& head);

    // The path of an origin-form target as received (percent-encoded), with its "." and ".."
    // segments resolved as RFC 3986 does (also those written with "%2E"): the result never
    // climbs above "/". Nothing when the path does not start with "/".
    static std::optional<std::string> normalizedPath(std::string_view path);
};
