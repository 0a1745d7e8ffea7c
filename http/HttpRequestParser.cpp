#include "http/HttpRequestParser.h"

#include "http/HttpText.h"

#include <cstring>

using http_text::equalsIgnoringCase;
using http_text::isToken;
using http_text::trimmed;

namespace {

// Field values: visible characters, blanks and bytes above 0x7F; no other control characters.
bool isValueChar(unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

// A request target: visible ASCII only (browsers percent-encode everything else).
bool isTargetChar(unsigned char c) {
    return c > 0x20 && c < 0x7f;
}

// The next line of `text` from `pos` without its CRLF (or bare LF); advances `pos` past it.
std::string_view nextLine(std::string_view text, size_t& pos) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end < text.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

size_t leadingEmptyLines(std::string_view data) {
    size_t pos = 0;
    while (pos < data.size() && (data[pos] == '\r' || data[pos] == '\n')) ++pos;
    return pos;
}

// Content-Length: digits only, every occurrence the same value.
bool parseContentLength(const HttpRequestHead& head, bool* present, uint64_t* length) {
    *present = false;
    for (const auto& field : head.fields) {
        if (!equalsIgnoringCase(field.name, "Content-Length")) continue;
        if (field.value.empty() || field.value.size() > 18) return false;
        uint64_t value = 0;
        for (char c : field.value) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (*present && value != *length) return false;
        *present = true;
        *length = value;
    }
    return true;
}

bool isDotSegment(std::string_view segment, size_t dots) {
    size_t count = 0;
    size_t i = 0;
    while (i < segment.size()) {
        if (segment[i] == '.') {
            ++i;
        } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
                   (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
            i += 3;
        } else {
            return false;
        }
        ++count;
    }
    return count == dots;
}

}  // namespace

std::optional<std::string_view> HttpRequestHead::field(std::string_view name) const {
    for (const auto& entry : fields) {
        if (equalsIgnoringCase(entry.name, name)) return entry.value;
    }
    return std::nullopt;
}

bool HttpRequestHead::fieldHasToken(std::string_view name, std::string_view token) const {
    for (const auto& entry : fields) {
        if (!equalsIgnoringCase(entry.name, name)) continue;
        std::string_view list = entry.value;
        while (true) {
            size_t comma = list.find(',');
            if (equalsIgnoringCase(trimmed(list.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    return false;
}

bool HttpRequestHead::keepAlive() const {
    if (fieldHasToken("Connection", "close")) return false;
    return minorVersion >= 1 || fieldHasToken("Connection", "keep-alive");
}

size_t HttpRequestParser::headSize(std::string_view data, size_t* scanned) {
    size_t start = leadingEmptyLines(data);
    size_t from = start;
    if (scanned && *scanned > from + 2) from = *scanned - 2;
    while (true) {
        size_t lf = data.find('\n', from);
        if (lf == std::string_view::npos || lf + 1 >= data.size()) break;
        if (data[lf + 1] == '\n') return lf + 2;
        if (data[lf + 1] == '\r') {
            if (lf + 2 >= data.size()) break;
            if (data[lf + 2] == '\n') return lf + 3;
        }
        from = lf + 1;
    }
    if (scanned) *scanned = data.size();
    return 0;
}

unsigned HttpRequestParser::parse(std::string_view text, HttpRequestHead& head) {
    head = HttpRequestHead{};
    // The same limit whether the head arrived in one read or in many.
    if (text.size() > kMaxHeadBytes) return 431;
    size_t pos = leadingEmptyLines(text);

    // Request line: method SP target SP HTTP/1.x
    std::string_view line = nextLine(text, pos);
    size_t firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos) return 400;
    size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos) return 400;
    head.method = line.substr(0, firstSpace);
    head.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::string_view version = line.substr(secondSpace + 1);
    if (!isToken(head.method) || head.target.empty()) return 400;
    if (head.target.size() > kMaxTargetBytes) return 414;
    for (unsigned char c : head.target) {
        if (!isTargetChar(c)) return 400;
    }
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
        version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
        return 400;
    }
    if (version[5] != '1') return 505;
    head.minorVersion = version[7] - '0';

    // Header fields up to the empty line.
    while (pos < text.size()) {
        line = nextLine(text, pos);
        if (line.empty()) break;
        // A folded continuation line (obsolete) is refused rather than guessed at.
        if (line.front() == ' ' || line.front() == '\t') return 400;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return 400;
        std::string_view name = line.substr(0, colon);
        if (!isToken(name)) return 400;  // also refuses a blank before the colon
        std::string_view value = trimmed(line.substr(colon + 1));
        for (unsigned char c : value) {
            if (!isValueChar(c)) return 400;
        }
        if (head.fields.size() >= kMaxHeaderFields) return 431;
        head.fields.push_back({name, value});
    }

    // Body framing. A message with both a length and a transfer coding could be read two ways
    // by two parties on its path: it is refused.
    bool hasLength = false;
    uint64_t length = 0;
    if (!parseContentLength(head, &hasLength, &length)) return 400;
    bool hasCoding = false;
    for (const auto& field : head.fields) {
        if (!equalsIgnoringCase(field.name, "Transfer-Encoding")) continue;
        if (hasCoding || !equalsIgnoringCase(field.value, "chunked")) {
            return equalsIgnoringCase(field.value, "chunked") ? 400 : 501;
        }
        hasCoding = true;
    }
    if (hasCoding && hasLength) return 400;
    // HTTP/1.0 has no transfer codings: a recipient could not know where such a body ends
    // (RFC 9112, section 6.1).
    if (hasCoding && head.minorVersion == 0) return 400;
    // One Host, or the request could name two authorities (RFC 9112, section 3.2).
    size_t hosts = 0;
    for (const auto& field : head.fields) {
        if (equalsIgnoringCase(field.name, "Host") && ++hosts > 1) return 400;
    }
    if (hasCoding) {
        head.framing = HttpBodyFraming::Chunked;
    } else if (hasLength) {
        head.framing = HttpBodyFraming::Length;
        head.contentLength = length;
    }
    return 0;
}

std::optional<std::string> HttpRequestParser::normalizedPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    // Segments after the leading "/", resolved one by one onto an output stack.
    std::vector<std::string_view> kept;
    bool trailingSlash = false;
    std::string_view rest = path.substr(1);
    while (true) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        bool last = slash == std::string_view::npos;
        if (isDotSegment(segment, 1)) {
            trailingSlash = last;
        } else if (isDotSegment(segment, 2)) {
            if (!kept.empty()) kept.pop_back();
            trailingSlash = last;
        } else {
            kept.push_back(segment);
            trailingSlash = false;
        }
        if (last) break;
        rest.remove_prefix(slash + 1);
    }
    std::string result;
    result.reserve(path.size());
    for (std::string_view segment : kept) {
        result += '/';
        result += segment;
    }
    if (result.empty() || trailingSlash) result += '/';
    return result;
}
