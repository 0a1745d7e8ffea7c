/*
 * Parses key and value pairs in one forward pass and serves lookups from a sorted map. load()
 * reads the whole file and hands it to parse(), which runs a Parser used for that one text; the
 * constructor then folds the resulting list into the table. Inside the parser, the small readers
 * return false on trouble, and run() turns that into a message with the current line. Parsing
 * stops at the first error, so a table can be not ok and still hold the entries read before it.
 */
#include "platform/StringsFile.h"

#include "platform/TextEncoding.h"

#include <glib.h>

#include <fstream>
#include <sstream>

namespace {

class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    StringsFile::ParseResult run() {
        StringsFile::ParseResult result;
        // Checked once for the whole text, so quoted() can copy bytes without looking at them: in
        // valid UTF-8 no byte of a multi-byte character equals a quote or a backslash.
        if (!g_utf8_validate(text_.data(), static_cast<gssize>(text_.size()), nullptr)) {
            return fail(result, "the table is not valid UTF-8");
        }
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // byte-order mark
        while (true) {
            // Between entries is the one place where the text may end without an error.
            if (!skipSpaceAndComments()) return fail(result, "unterminated comment");
            if (atEnd()) return result;
            std::string key;
            std::string value;
            if (!quoted(key)) return fail(result, error_);
            if (!skipSpaceAndComments() || !take('=')) return fail(result, "expected '='");
            // An unterminated comment before the value leaves error_ empty; fail() then reports
            // "syntax error".
            if (!skipSpaceAndComments() || !quoted(value)) return fail(result, error_);
            if (!skipSpaceAndComments() || !take(';')) return fail(result, "expected ';'");
            // Reached only after the ";", so an entry that breaks off halfway is not kept.
            result.entries.emplace_back(std::move(key), std::move(value));
        }
    }

  private:
    StringsFile::ParseResult& fail(StringsFile::ParseResult& result, std::string message) {
        result.ok = false;
        result.error = message.empty() ? "syntax error" : std::move(message);
        result.errorLine = line_;
        return result;
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    // Past the end this gives a NUL instead of reading out of bounds, so looking ahead needs no
    // length check.
    char peek(size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    // Must not be called at the end of the text. Apart from the byte-order mark, all input is
    // consumed through here, which keeps line_ right for error messages.
    void advance() {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
    }
    bool take(char c) {
        if (atEnd() || peek() != c) return false;
        advance();
        return true;
    }

    // False only for a block comment without its end.
    bool skipSpaceAndComments() {
        while (!atEnd()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                advance();
            } else if (c == '/' && peek(1) == '*') {
                advance();
                advance();
                while (!(peek() == '*' && peek(1) == '/')) {
                    // At the end peek() gives NULs, which never match the closing pair, so this
                    // check is what stops the loop.
                    if (atEnd()) return false;
                    advance();
                }
                advance();
                advance();
            } else if (c == '/' && peek(1) == '/') {
                while (!atEnd() && peek() != '\n') advance();
            } else {
                break;
            }
        }
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t cp) {
        char buffer[6];
        // The function writes no terminating NUL, so the returned length decides how much is
        // appended.
        gint n = g_unichar_to_utf8(cp, buffer);
        out.append(buffer, static_cast<size_t>(n));
    }

    bool hex4(uint32_t& unit) {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = text_encoding::hexDigitValue(peek());
            if (digit < 0) return false;
            unit = unit * 16 + static_cast<uint32_t>(digit);
            advance();
        }
        return true;
    }

    // Called after the backslash and the "u" are consumed. A high surrogate must be followed at
    // once by a second escape holding a low one; half a pair has no UTF-8 form and is refused.
    bool unicodeEscape(std::string& out) {
        uint32_t unit = 0;
        if (!hex4(unit)) return setError("bad \\u escape");
        if (unit >= 0xDC00 && unit <= 0xDFFF) return setError("lone low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (!(peek() == '\\' && (peek(1) == 'u' || peek(1) == 'U'))) {
                return setError("lone high surrogate");
            }
            advance();
            advance();
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return setError("bad surrogate pair");
            // Each half carries 10 bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200
            // = 0x10000 + 0xF400 + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        if (unit == 0) return setError("NUL in text");
        appendUtf8(out, unit);
        return true;
    }

    bool setError(const char* message) {
        error_ = message;
        return false;
    }

    // Appends the decoded text to `out`, which may hold a partial text when this returns false. A
    // line break inside the quotes is accepted and kept as it is.
    bool quoted(std::string& out) {
        if (!take('"')) return setError("expected '\"'");
        while (true) {
            if (atEnd()) return setError("unterminated text");
            char c = peek();
            advance();
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) return setError("unterminated text");
            char e = peek();
            advance();
            switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 'u':
                case 'U':
                    if (!unicodeEscape(out)) return false;
                    break;
                case '0':
                    return setError("NUL in text");
                default:
                    out.push_back(e);
                    break;  // \" \\ \' and any other character as itself
            }
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
    size_t line_ = 1;
    std::string error_;
};

}  // namespace

StringsFile::ParseResult StringsFile::parse(std::string_view text) {
    return Parser(text).run();
}

StringsFile StringsFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return StringsFile();
    std::stringstream buffer;
    buffer << in.rdbuf();
    // The parser only views this temporary string, but the entries own their copies, so nothing
    // points into it afterwards.
    return StringsFile(parse(buffer.str()));
}

StringsFile::StringsFile(const ParseResult& parsed) : ok_(parsed.ok) {
    // Assignment lets a later duplicate win: "a" = "1"; followed by "a" = "2"; leaves "2".
    for (const auto& [key, value] : parsed.entries) table_[key] = value;
}

// The pointer leads into this object's table, so it must not outlive the object.
const std::string* StringsFile::find(const std::string& key) const {
    auto it = table_.find(key);
    return it == table_.end() ? nullptr : &it->second;
}
