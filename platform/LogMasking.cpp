#include "platform/LogMasking.h"

#include <array>
#include <cstdint>

namespace log_masking {

namespace {

constexpr size_t npos = std::string_view::npos;

struct SensitiveName {
    std::string_view name;
    // Header values ("Bearer abc", "a=1; b=2") hold spaces and semicolons: they run to the line
    // end.
    bool wholeLine;
};

constexpr std::array<SensitiveName, 20> kSensitiveNames = {{
    {"accessToken", false},  {"userToken", false},    {"DeviceAccessToken", false},
    {"token", false},        {"kid", false},          {"ak", false},
    {"ssig", false},         {"X-API-SIGN", false},   {"xapiSign", false},
    {"password", false},     {"passwd", false},       {"oldPassword", false},
    {"newPassword", false},  {"refreshToken", false}, {"refresh_token", false},
    {"access_token", false}, {"Authorization", true}, {"Cookie", true},
    {"Set-Cookie", true},    {"secret", false},
}};

constexpr char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bytes that can start a key: the first letters of the names (either case) and the quotes.
constexpr std::array<bool, 256> makeKeyStarts() {
    std::array<bool, 256> starts{};
    for (const SensitiveName& entry : kSensitiveNames) {
        char first = asciiLower(entry.name[0]);
        starts[static_cast<uint8_t>(first)] = true;
        starts[static_cast<uint8_t>(first - 'a' + 'A')] = true;
    }
    starts[static_cast<uint8_t>('"')] = true;
    starts[static_cast<uint8_t>('\'')] = true;
    starts[static_cast<uint8_t>('\\')] = true;
    return starts;
}
constexpr std::array<bool, 256> kKeyStarts = makeKeyStarts();

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool isSeparatorSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool equalsIgnoreCase(std::string_view text, size_t at, std::string_view name) {
    if (at + name.size() > text.size()) return false;
    for (size_t k = 0; k < name.size(); ++k) {
        if (asciiLower(text[at + k]) != asciiLower(name[k])) return false;
    }
    return true;
}

enum class Quote { None, Double, EscapedDouble, Single };

struct QuoteMark {
    Quote kind = Quote::None;
    size_t width = 0;
};

QuoteMark quoteAt(std::string_view text, size_t at) {
    if (at >= text.size()) return {};
    if (text[at] == '"') return {Quote::Double, 1};
    if (text[at] == '\'') return {Quote::Single, 1};
    if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '"') {
        return {Quote::EscapedDouble, 2};
    }
    return {};
}

struct KeyMatch {
    size_t valueStart = npos;
    bool wholeLine = false;
};

// A key starting at `at`: where its value starts, or npos.
KeyMatch matchKey(std::string_view text, size_t at) {
    if (at > 0 && isWordChar(text[at - 1])) return {};
    const QuoteMark open = quoteAt(text, at);
    const size_t nameStart = at + open.width;
    for (const SensitiveName& entry : kSensitiveNames) {
        if (!equalsIgnoreCase(text, nameStart, entry.name)) continue;
        size_t p = nameStart + entry.name.size();
        if (open.kind != Quote::None) {
            const QuoteMark close = quoteAt(text, p);
            if (close.kind != open.kind) continue;
            p += close.width;
        } else if (p < text.size() && isWordChar(text[p])) {
            continue;  // the name is only the start of a longer word
        }
        while (p < text.size() && isSeparatorSpace(text[p])) ++p;
        if (p >= text.size() || (text[p] != '=' && text[p] != ':')) continue;
        ++p;
        while (p < text.size() && isSeparatorSpace(text[p])) ++p;
        return {p, entry.wholeLine};
    }
    return {};
}

// The index of the quote that closes a value opened by `quote`, whose content starts at `from`;
// npos when the text ends first. A backslash escapes the character after it, so an escaped quote
// never closes the value. Inside an escaped double quote the text is escaped twice: each unit is
// one character or a backslash pair, and a unit that stands for a backslash escapes the next unit.
size_t closingQuote(std::string_view text, size_t from, Quote quote) {
    if (quote == Quote::EscapedDouble) {
        bool escaped = false;
        for (size_t j = from; j < text.size();) {
            const bool pair = text[j] == '\\' && j + 1 < text.size();
            const char unit = pair ? text[j + 1] : text[j];
            if (escaped) {
                escaped = false;
            } else if (pair && unit == '\\') {
                escaped = true;
            } else if (pair && unit == '"') {
                return j;
            }
            j += pair ? 2 : 1;
        }
        return npos;
    }
    const char mark = quote == Quote::Single ? '\'' : '"';
    for (size_t j = from; j < text.size(); ++j) {
        if (text[j] == '\\') {
            ++j;
        } else if (text[j] == mark) {
            return j;
        }
    }
    return npos;
}

bool endsUnquotedValue(char c) {
    switch (c) {
        case '&':
        case ',':
        case ';':
        case '}':
        case ']':
        case ')':
        case '"':
        case '\'':
        case '\\':
            return true;
        default:
            return isAsciiSpace(c);
    }
}

// A header value ends at a line break, real or written as an escape inside a string.
bool endsLineValue(std::string_view text, size_t at) {
    const char c = text[at];
    if (c == '\r' || c == '\n') return true;
    return c == '\\' && at + 1 < text.size() && (text[at + 1] == 'r' || text[at + 1] == 'n');
}

}  // namespace

std::string maskSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    size_t copied = 0;  // text[copied, i) is still to be copied unchanged
    size_t i = 0;
    while (i < text.size()) {
        if (!kKeyStarts[static_cast<uint8_t>(text[i])]) {
            ++i;
            continue;
        }
        const KeyMatch key = matchKey(text, i);
        if (key.valueStart == npos) {
            ++i;
            continue;
        }
        const size_t valueStart = key.valueStart;
        out.append(text.substr(copied, valueStart - copied));  // the key and separator stay
        const QuoteMark open = quoteAt(text, valueStart);
        if (open.kind != Quote::None) {
            const size_t contentStart = valueStart + open.width;
            const size_t close = closingQuote(text, contentStart, open.kind);
            out.append(text.substr(valueStart, open.width));
            if (close == npos) {
                // An unterminated quoted value: mask the rest rather than leak it.
                if (contentStart < text.size()) out += "***";
                return out;
            }
            if (close > contentStart) out += "***";
            copied = close;  // the closing quote is copied with what follows
            i = close + quoteAt(text, close).width;
        } else {
            size_t end = valueStart;
            if (key.wholeLine) {
                while (end < text.size() && !endsLineValue(text, end)) ++end;
            } else {
                while (end < text.size() && !endsUnquotedValue(text[end])) ++end;
            }
            if (end > valueStart) out += "***";
            copied = end;
            i = end;
        }
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace log_masking
