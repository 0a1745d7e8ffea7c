// The masking rule for everything the program logs: the values of sensitive names (tokens,
// signatures, passwords, cookies) are replaced by "***" before a text reaches a log file or the
// console.
#pragma once

#include <string>
#include <string_view>

namespace log_masking {

// Returns `text` with the value of every sensitive name replaced by "***"; the names, their quotes
// and separators stay. One pass from left to right; the cost grows linearly with the text.
//
// A name counts when it is not preceded by a letter, digit, "_" or "-", optionally enclosed in
// double quotes (each may be preceded by one backslash, as in JSON inside a JSON string) or single
// quotes, and is followed by optional white space, "=" or ":", and optional white space. A quoted
// value runs to its closing quote (an escaped quote does not close it); an unquoted value runs to
// the first "&", ",", ";", "}", "]", ")", quote, backslash or white space, except for the header
// names "Authorization", "Cookie" and "Set-Cookie", whose unquoted value runs to the end of the
// line.
std::string maskSecrets(std::string_view text);

}  // namespace log_masking
