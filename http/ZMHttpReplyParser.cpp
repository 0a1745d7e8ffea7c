/*
 * Parses an HTTP/1.x reply from pieces of any size. feed() moves a state from Head through Body to
 * Done or Failed, handing bytes to feedHead() or feedBody(). At the blank line parseHead() settles
 * how the body ends: at once, by chunks, after a counted length or when the connection closes. The
 * caller must report that close through finishAtClose(), as only then is the last kind complete.
 * The body collects in body_ up to a limit, and a failure empties it.
 */
#include "http/ZMHttpReplyParser.h"

#include "http/HttpText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

using http_text::equalsIgnoringCase;
using http_text::isTokenChar;
using http_text::trimmed;

namespace {

// Calls `each` with every element of a comma-separated field value, trimmed, empty ones skipped.
template <typename Fn>
void forEachListItem(std::string_view value, Fn each) {
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view item = trimmed(value.substr(0, comma));
        if (!item.empty()) each(item);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

bool parseDecimal(std::string_view text, uint64_t& out) {
    // Nineteen digits stay below 10^19, which fits an unsigned 64-bit number, so the loop can't
    // overflow. `out` is left alone on failure.
    if (text.empty() || text.size() > 19) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    out = value;
    return true;
}

// The line without its end (LF, or CR LF).
std::string_view withoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

// The caller has to say whether the request was a HEAD: such a reply may announce a Content-Length
// and yet have no body, which the reply itself doesn't show.
ZMHttpReplyParser::ZMHttpReplyParser(bool headRequest, size_t maxBodyBytes, size_t maxHeadBytes)
    : headRequest_(headRequest), maxBody_(maxBodyBytes), maxHead_(maxHeadBytes) {}

// Returns how many bytes belonged to the reply. Given a 40-byte head with Content-Length 5 and 50
// bytes of data, it returns 45 and leaves 5 to the caller. After Done or Failed it takes nothing.
size_t ZMHttpReplyParser::feed(const uint8_t* data, size_t size) {
    size_t used = 0;
    while (used < size && (state_ == State::Head || state_ == State::Body)) {
        if (state_ == State::Head) {
            started_ = true;
            used += feedHead(data + used, size - used);
        } else {
            used += feedBody(data + used, size - used);
        }
    }
    return used;
}

void ZMHttpReplyParser::finishAtClose() {
    if (state_ == State::Done || state_ == State::Failed) return;
    // Only a body without another end is completed by the close. A partial head, a counted body
    // cut short or an unfinished chunked one is Truncated.
    if (state_ == State::Body && untilClose_) {
        state_ = State::Done;
        return;
    }
    fail(Failure::Truncated);
}

void ZMHttpReplyParser::fail(Failure failure) {
    state_ = State::Failed;
    failure_ = failure;
    body_.clear();
}

// Collects the head up to its blank line; bytes after it are left for the body.
size_t ZMHttpReplyParser::feedHead(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        line_.push_back(c);
        // line_ holds the whole head so far, not one line, so the limit covers all fields
        // together. An interim 1xx head is counted by itself, since parseHead() empties line_.
        if (line_.size() > maxHead_) {
            fail(Failure::HeadTooLarge);
            return i + 1;
        }
        if (c != '\n') continue;
        // The head ends with an empty line: LF LF or LF CR LF.
        size_t n = line_.size();
        bool blank = (n >= 2 && line_[n - 2] == '\n') ||
                     (n >= 3 && line_[n - 2] == '\r' && line_[n - 3] == '\n');
        // Empty lines before the status line are tolerated (RFC 9112, 2.2).
        if (n <= 2 && withoutLineEnd(line_).empty()) {
            // With at most two characters collected, this can only be a lone line end before the
            // status line. Clearing it keeps it from counting as part of the head.
            line_.clear();
            continue;
        }
        if (!blank) continue;
        if (!parseHead()) {
            fail(Failure::Malformed);
            return i + 1;
        }
        return i + 1;
    }
    return size;
}

// False means a malformed head, which feedHead() turns into a failure. A body announced as too
// large is different: the failure is set here and true returned, so that its reason isn't
// overwritten.
bool ZMHttpReplyParser::parseHead() {
    std::string head = std::move(line_);
    // A moved-from string has an unspecified value; clearing it makes the next head start empty.
    line_.clear();
    // An interim reply may have filled these already, and its fields must not leak into the final
    // reply.
    status_ = 0;
    contentType_.reset();
    contentLength_.reset();
    chunked_ = otherCoding_ = connectionClose_ = connectionKeepAlive_ = false;
    chunks_.reset();

    size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        if (end == std::string::npos) end = head.size();
        std::string line(withoutLineEnd(std::string_view(head).substr(start, end - start + 1)));
        start = end + 1;
        if (line.empty()) break;  // the blank line
        if (first) {
            if (!parseStatusLine(line)) return false;
            first = false;
        } else if (!parseField(line)) {
            return false;
        }
    }
    if (first) return false;

    // After a 100 the state stays Head, so feed() goes on to the next head, even within the same
    // piece of data.
    if (status_ < 200) {
        // 101 would switch protocols, which is never asked for; other 1xx precede the reply.
        if (status_ == 101) return false;
        state_ = State::Head;
        return true;
    }
    // From HTTP/1.1 on a connection persists unless "close" is given; HTTP/1.0 needs an explicit
    // "keep-alive". "close" wins if both appear.
    keepAlive_ = minorVersion_ >= 1 ? !connectionClose_ : connectionKeepAlive_ && !connectionClose_;
    state_ = State::Body;
    // Must come before the framing fields are considered: these replies may carry a
    // Content-Length, and the parser would wait for bytes that don't follow.
    if (headRequest_ || status_ == 204 || status_ == 304) {
        state_ = State::Done;
        return true;
    }
    // "gzip, chunked" ends with chunked and is read by chunks. "chunked, gzip" sets both flags
    // and, like "gzip" alone, runs until the connection closes. Either way Transfer-Encoding takes
    // precedence over Content-Length.
    if (chunked_ && !otherCoding_) {
        // A message with both framings is one a proxy could read differently: never reused.
        if (contentLength_) keepAlive_ = false;
        chunks_.emplace(maxBody_, maxHead_);
        return true;
    }
    if (chunked_ || otherCoding_) {
        untilClose_ = true;
        return true;
    }
    if (contentLength_) {
        // Refused before a body byte arrives, which also keeps the reservation below within the
        // body limit.
        if (*contentLength_ > maxBody_) {
            fail(Failure::BodyTooLarge);
            return true;
        }
        remaining_ = *contentLength_;
        body_.reserve(static_cast<size_t>(remaining_));
        // An empty body is finished here, because feedBody() runs only when more bytes come in.
        if (remaining_ == 0) state_ = State::Done;
        return true;
    }
    untilClose_ = true;
    return true;
}

bool ZMHttpReplyParser::parseStatusLine(const std::string& line) {
    // "HTTP/1.x SSS" and an optional reason phrase.
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0) return false;
    if (line[7] < '0' || line[7] > '9' || line[8] != ' ') return false;
    unsigned status = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
    }
    // Rejects a fourth digit, as in "HTTP/1.1 2000".
    if (line.size() > 12 && line[12] != ' ') return false;
    if (status < 100 || status > 599) return false;
    // Refuses control characters, including a stray CR within the line. Reading the characters as
    // unsigned lets bytes from 0x80 up pass.
    for (unsigned char c : line) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    minorVersion_ = line[7] - '0';
    status_ = status;
    return true;
}

bool ZMHttpReplyParser::parseField(const std::string& line) {
    size_t colon = line.find(':');
    // A line folded onto the one before (obsolete) or without a name is refused.
    if (colon == std::string::npos || colon == 0) return false;
    std::string_view name(line.data(), colon);
    for (unsigned char c : name) {
        if (!isTokenChar(c)) return false;
    }
    std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    if (equalsIgnoringCase(name, "Content-Length")) {
        uint64_t length = 0;
        if (!parseDecimal(value, length)) return false;
        // A repeated length is accepted if it agrees; two different ones would leave the end of
        // the body ambiguous.
        if (contentLength_ && *contentLength_ != length) return false;
        contentLength_ = length;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        forEachListItem(value, [this](std::string_view coding) {
            // Only the last coding decides how the body ends.
            bool isChunked = equalsIgnoringCase(coding, "chunked");
            chunked_ = chunked_ || isChunked;
            // Assigned, not accumulated, so the last coding wins, also across several
            // Transfer-Encoding lines.
            otherCoding_ = !isChunked;
        });
    } else if (equalsIgnoringCase(name, "Connection")) {
        forEachListItem(value, [this](std::string_view option) {
            if (equalsIgnoringCase(option, "close")) connectionClose_ = true;
            if (equalsIgnoringCase(option, "keep-alive")) connectionKeepAlive_ = true;
        });
    } else if (equalsIgnoringCase(name, "Content-Type") && !contentType_) {
        // The first Content-Type is kept and later ones are ignored.
        contentType_ = std::string(value);
    }
    return true;
}

bool ZMHttpReplyParser::appendBody(const uint8_t* data, size_t size) {
    // Subtracting avoids the overflow that adding the sizes could cause. It can't wrap, because
    // body_ is kept within maxBody_.
    if (size > maxBody_ - body_.size()) {
        fail(Failure::BodyTooLarge);
        return false;
    }
    body_.insert(body_.end(), data, data + size);
    return true;
}

size_t ZMHttpReplyParser::feedBody(const uint8_t* data, size_t size) {
    // Must be tested before chunked_: for "chunked, gzip" both flags are set, but no chunk decoder
    // was created.
    if (untilClose_) {
        appendBody(data, size);
        return size;
    }
    if (chunked_) return feedChunked(data, size);
    // With 5 bytes remaining and 8 given, 5 are taken and the reply is Done; feed() reports the
    // other 3 as unused.
    size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, size));
    if (!appendBody(data, take)) return take;
    remaining_ -= take;
    if (remaining_ == 0) state_ = State::Done;
    return take;
}

size_t ZMHttpReplyParser::feedChunked(const uint8_t* data, size_t size) {
    size_t used = 0;
    // Pieces go into body_ without appendBody(), because the decoder was created with the body
    // limit and reports TooLarge itself.
    HttpChunkedBody::Result result = chunks_->feed(
        std::string_view(reinterpret_cast<const char*>(data), size), &used,
        [this](std::string_view piece) { body_.insert(body_.end(), piece.begin(), piece.end()); });
    switch (result) {
        case HttpChunkedBody::Result::Complete:
            state_ = State::Done;  // trailer fields are checked and left out
            break;
        case HttpChunkedBody::Result::Invalid:
            // An oversized trailer is reported like an oversized head, whose limit the decoder was
            // also given.
            fail(chunks_->trailerTooLarge() ? Failure::HeadTooLarge : Failure::Malformed);
            break;
        case HttpChunkedBody::Result::TooLarge:
            fail(Failure::BodyTooLarge);
            break;
        // The state stays Body, and the decoder keeps its place for the next feed().
        case HttpChunkedBody::Result::NeedMore:
            break;
    }
    return used;
}
