// Decodes a body sent with "Transfer-Encoding: chunked" (RFC 9112, section 7.1) as its bytes
// arrive: the one decoder of the gateway's server, of the client's reply parser and of the
// transfer engine's client. Chunk sizes, extensions and trailer fields come from outside: the
// framing is read strictly (every line ends with CR LF; a chunk extension or trailer field
// holds no control character), the size line and the whole trailer section stay under fixed
// budgets that count each byte once however the bytes are cut, and the decoded body stays under
// its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
        Invalid,   // malformed framing, or a trailer section over its budget
        TooLarge   // the decoded body would pass the limit
    };

    // Decoded content as it comes, when the caller keeps the body itself.
    using Content = std::function<void(std::string_view)>;

    explicit HttpChunkedBody(uint64_t maxBodyBytes, size_t maxTrailerBytes = kMaxTrailerBytes)
        : maxBodyBytes_(maxBodyBytes), maxTrailerBytes_(maxTrailerBytes) {}

    // Reads from `data` into body(); `*used` tells how many bytes were taken (all of them unless
    // the body ended or failed within `data`: what follows its end belongs to the next message).
    Result feed(std::string_view data, size_t* used);
    // The same, handing each piece of decoded content to `content` instead of body().
    Result feed(std::string_view data, size_t* used, const Content& content);

    const std::string& body() const { return body_; }
    std::string takeBody() { return std::move(body_); }
    // After Invalid: the trailer section passed its budget (rather than being malformed).
    bool trailerTooLarge() const { return trailerTooLarge_; }

  private:
    enum class Stage { SizeLine, Data, DataCr, DataLf, Trailer, Done, Failed };

    template <typename Append>
    Result decode(std::string_view data, size_t* used, const Append& append);
    // A complete size line (without its CR LF): false when malformed.
    bool takeSizeLine(uint64_t* size) const;
    // A complete trailer field line (without its CR LF): false when malformed.
    bool validTrailerLine() const;

    const uint64_t maxBodyBytes_;
    const size_t maxTrailerBytes_;
    Stage stage_ = Stage::SizeLine;
    std::string line_;  // the line being gathered (size line or trailer line), CR included
    uint64_t remaining_ = 0;
    uint64_t decoded_ = 0;
    size_t trailerBytes_ = 0;
    bool trailerTooLarge_ = false;
    Result failure_ = Result::Invalid;  // once Failed
    std::string body_;
};
