// The program's one place for text encodings on top of GLib: hexadecimal digits and text, percent
// decoding and encoding (with the named sets of reserved characters that each kind of address
// part keeps unescaped), and MD5 digests as hexadecimal text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text_encoding {

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(char c);

// Lower-case hexadecimal text of `size` bytes.
std::string hexLower(const void* data, size_t size);

// The MD5 digest of `text` as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view text);

// Reserved characters (RFC 3986) that a part of an address keeps as they are; everything else but
// the unreserved characters (letters, digits, "-", ".", "_", "~") is percent-encoded.
namespace keep {
// A path segment: the sub-delimiters, ":" and "@" (RFC 3986 "pchar").
inline constexpr const char* kPathSegment = "!$&'()*+,;=:@";
// A path whose "/" stay separators and nothing else is kept.
inline constexpr const char* kPathSlashes = "/";
// A query component whose items and pairs stay as written; "+" is encoded, so that no reader
// takes it for a space.
inline constexpr const char* kQuery = "!$&'()*,;=:@/?";
// One value inside a query: "&", "=" and "+" are encoded, so it can neither end its item nor
// start another.
inline constexpr const char* kQueryValue = "!$'()*,;:@/?";
// A whole address whose reserved characters already mean what they say.
inline constexpr const char* kWholeAddress = "!$&'()*+,;=:@/?#~";
// Nothing: only the unreserved characters stay.
inline constexpr const char* kNothing = nullptr;
}  // namespace keep

// `text` with every byte percent-encoded except the unreserved characters and those of `keep`
// (one of the sets above). Escapes use upper-case digits.
std::string percentEncoded(std::string_view text, const char* keep);

// `text` with its percent escapes decoded; nothing when an escape is malformed ("%" not followed
// by two hexadecimal digits). Decoded bytes may be anything, NUL included.
std::optional<std::string> percentDecoded(std::string_view text);

// The same for text meant to stay a C string: `text` is read up to its first NUL, and an escape
// that decodes to NUL is refused like a malformed one.
std::optional<std::string> percentDecodedText(const std::string& text);

}  // namespace text_encoding
