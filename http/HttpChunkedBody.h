// Decodes a request body sent with "Transfer-Encoding: chunked" as its bytes arrive, into one
// contiguous body. The chunk sizes, extensions and trailer fields come from outside: each is
// checked, and the decoded body is held under a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class HttpChunkedBody {
  public:
    // A chunk-size line (with extensions) and the whole trailer section stay under these.
    static constexpr size_t kMaxSizeLineBytes = 1024;
    static constexpr size_t kMaxTrailerBytes = 8 * 1024;

    enum class Result {
        NeedMore,  // every byte given was used; the body goes on
        Complete,  // the last chunk and the trailer were read
        Invalid,   // malformed framing
        TooLarge   // the decoded body would pass the limit
    };

    explicit HttpChunkedBody(uint64_t maxBodyBytes) : maxBodyBytes_(maxBodyBytes) {}

    // Reads from `data`; `*used` tells how many bytes were taken (all of them unless the body
    // completed within `data`: what follows it belongs to the next request).
    Result feed(std::string_view data, size_t* used);

    const std::string& body() const { return body_; }
    std::string takeBody() { return std::move(body_); }

  private:
    enum class Stage { SizeLine, Data, DataEnd, Trailer, Done };

    uint64_t maxBodyBytes_;
    Stage stage_ = Stage::SizeLine;
    std::string line_;  // the line being gathered (size line or trailer line)
    uint64_t remaining_ = 0;
    size_t trailerBytes_ = 0;
    std::string body_;
};
