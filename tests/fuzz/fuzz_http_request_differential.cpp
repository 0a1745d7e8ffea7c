// The gateway server's request reading beside Debian's http-parser (nodejs http-parser 2.9.4) on
// the same bytes. Fails on any request that ours takes whole while http-parser refuses it, and on
// any request that both take whole but end at different bytes (two readers on one path that
// split a stream differently are how requests are smuggled). The cases where ours is right and
// http-parser is not are listed below with the RFC section that says so.
#include "FuzzSupport.h"
#include "http/HttpChunkedBody.h"
#include "http/HttpRequestParser.h"
#include "http/HttpText.h"

#include <http_parser.h>

#include <cstring>
#include <string_view>

namespace {

// What a reader made of the bytes: a whole request ending at `end`, a refusal, or not yet whole.
struct Reading {
    enum Kind { Whole, Refused, Incomplete } kind = Incomplete;
    size_t end = 0;
    size_t head = 0;            // ours: the size of the head
    http_errno error = HPE_OK;  // theirs: why it refused, at byte `end`
};

Reading readOurs(std::string_view data) {
    Reading reading;
    size_t headSize = HttpRequestParser::headSize(data);
    if (headSize == 0) {
        if (data.size() > HttpRequestParser::kMaxHeadBytes) reading.kind = Reading::Refused;
        return reading;
    }
    reading.head = headSize;
    HttpRequestHead head;
    if (HttpRequestParser::parse(data.substr(0, headSize), head) != 0) {
        reading.kind = Reading::Refused;
        return reading;
    }
    if (head.framing == HttpBodyFraming::Length) {
        if (data.size() - headSize < head.contentLength) return reading;
        reading.kind = Reading::Whole;
        reading.end = headSize + static_cast<size_t>(head.contentLength);
        return reading;
    }
    if (head.framing == HttpBodyFraming::Chunked) {
        HttpChunkedBody body(1 << 20);
        size_t used = 0;
        switch (body.feed(data.substr(headSize), &used)) {
            case HttpChunkedBody::Result::Complete:
                reading.kind = Reading::Whole;
                reading.end = headSize + used;
                break;
            case HttpChunkedBody::Result::NeedMore:
                break;
            default:
                reading.kind = Reading::Refused;
                break;
        }
        return reading;
    }
    reading.kind = Reading::Whole;
    reading.end = headSize;
    return reading;
}

int onMessageComplete(http_parser* parser) {
    *static_cast<bool*>(parser->data) = true;
    http_parser_pause(parser, 1);  // the first request only
    return 0;
}

Reading readTheirs(std::string_view data) {
    Reading reading;
    http_parser parser;
    http_parser_init(&parser, HTTP_REQUEST);
    bool complete = false;
    parser.data = &complete;
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_message_complete = onMessageComplete;
    size_t parsed = http_parser_execute(&parser, &settings, data.data(), data.size());
    if (complete) {
        reading.kind = Reading::Whole;
        reading.end = parsed;
    } else if (HTTP_PARSER_ERRNO(&parser) != HPE_OK) {
        reading.kind = Reading::Refused;
        reading.end = parsed;
        reading.error = HTTP_PARSER_ERRNO(&parser);
    }
    return reading;
}

// The request line and the field lines of a head (without the empty line).
std::vector<std::string_view> headLines(std::string_view data) {
    std::vector<std::string_view> lines;
    size_t size = HttpRequestParser::headSize(data);
    std::string_view head = data.substr(0, size);
    while (!head.empty()) {
        size_t lf = head.find('\n');
        std::string_view line = head.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        if (lf == std::string_view::npos) break;
        head.remove_prefix(lf + 1);
    }
    return lines;
}

// Where http-parser is wrong and ours is right.
bool oursIsRight(std::string_view data) {
    std::vector<std::string_view> lines = headLines(data);
    if (lines.empty()) return false;
    std::string_view requestLine = lines.front();
    std::string_view method = requestLine.substr(0, requestLine.find(' '));
    // RFC 9110, section 9.1: a method is any token; http-parser knows a fixed list of them. (The
    // gateway itself answers anything but GET, HEAD and POST with 405.)
    static const char* const kKnown[] = {
        "DELETE",     "GET",      "HEAD",       "POST",     "PUT",    "CONNECT",   "OPTIONS",
        "TRACE",      "COPY",     "LOCK",       "MKCOL",    "MOVE",   "PROPFIND",  "PROPPATCH",
        "SEARCH",     "UNLOCK",   "BIND",       "REBIND",   "UNBIND", "ACL",       "REPORT",
        "MKACTIVITY", "CHECKOUT", "MERGE",      "M-SEARCH", "NOTIFY", "SUBSCRIBE", "UNSUBSCRIBE",
        "PATCH",      "PURGE",    "MKCALENDAR", "LINK",     "UNLINK", "SOURCE"};
    bool known = false;
    for (const char* name : kKnown) known = known || method == name;
    if (!known) return true;
    // RFC 9112, section 3.2 and RFC 3986, section 2: a target is visible ASCII; http-parser
    // refuses some visible characters in it (such as "{", "|" or "#" where a fragment cannot
    // stand, or a target that is not a path and not an absolute URI).
    std::string_view rest = requestLine.substr(method.size() + 1);
    std::string_view target = rest.substr(0, rest.find(' '));
    if (target.empty() || target.front() != '/' ||
        target.find_first_of("{}|\\^`\"<>#") != std::string_view::npos) {
        return true;
    }
    // RFC 9112, section 2.3: the version is "HTTP/" DIGIT "." DIGIT; any minor version of 1 is
    // read as 1.1, where http-parser takes only what it knows.
    if (rest.substr(rest.size() >= 8 ? rest.size() - 8 : 0) != "HTTP/1.1" &&
        rest.substr(rest.size() >= 8 ? rest.size() - 8 : 0) != "HTTP/1.0") {
        return true;
    }
    // RFC 9110, section 5.1: a field name is compared whole; http-parser takes a name that only
    // begins with the name of a field it reads itself ("Transfer-EncodingX") for that field.
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view name = lines[i].substr(0, lines[i].find(':'));
        for (std::string_view own :
             {"Transfer-Encoding", "Content-Length", "Connection", "Upgrade"}) {
            if (name.size() > own.size() &&
                http_text::equalsIgnoringCase(name.substr(0, own.size()), own)) {
                return true;
            }
        }
    }
    // RFC 9110, section 5.5: whitespace after a field value, a tab as much as a space, is not
    // part of it; http-parser refuses a tab after the value of Transfer-Encoding or
    // Content-Length.
    for (size_t i = 1; i < lines.size(); ++i) {
        size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = lines[i].substr(colon + 1);
        size_t last = value.find_last_not_of(" \t");
        if (last != std::string_view::npos && value.find('\t', last) != std::string_view::npos &&
            (http_text::equalsIgnoringCase(lines[i].substr(0, colon), "Transfer-Encoding") ||
             http_text::equalsIgnoringCase(lines[i].substr(0, colon), "Content-Length"))) {
            return true;
        }
    }
    // RFC 9112, section 7.1.1: BWS before a chunk extension may be a tab.
    if (data.find("\t;") != std::string_view::npos) return true;
    return false;
}

// Whether our reading of `head` holds more than one Content-Length field.
bool repeatsContentLength(std::string_view head) {
    HttpRequestHead parsed;
    if (HttpRequestParser::parse(head, parsed) != 0) return false;
    int count = 0;
    for (const auto& field : parsed.fields) {
        if (http_text::equalsIgnoringCase(field.name, "Content-Length")) ++count;
    }
    return count > 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz_support::text(data, size);
    std::string_view bytes(input);
    Reading ours = readOurs(bytes);
    if (ours.kind != Reading::Whole) return 0;
    Reading theirs = readTheirs(bytes);
    if (theirs.kind == Reading::Whole && theirs.end == ours.end) return 0;
    if (oursIsRight(bytes)) return 0;
    // RFC 9112, section 7.1.2 and RFC 9110, section 6.5.1: trailer fields are never merged into
    // the head, so a framing field in a trailer section frames nothing and may be discarded;
    // http-parser judges a Content-Length there as if it stood in the head.
    if (theirs.kind == Reading::Refused && theirs.end > ours.head &&
        (theirs.error == HPE_INVALID_CONTENT_LENGTH ||
         theirs.error == HPE_UNEXPECTED_CONTENT_LENGTH)) {
        return 0;
    }
    // RFC 9110, section 8.6: a Content-Length repeated with one same value may be taken as that
    // value (ours does); http-parser refuses any repeat, whatever the line ends around it.
    if (theirs.kind == Reading::Refused && theirs.error == HPE_UNEXPECTED_CONTENT_LENGTH &&
        theirs.end <= ours.head && repeatsContentLength(bytes.substr(0, ours.head))) {
        return 0;
    }
    // Ours took a whole request that http-parser refused, or split the stream elsewhere.
    fuzz_support::require(false);
    return 0;
}
