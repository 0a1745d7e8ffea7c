// Reading typed fields out of JSON dictionaries that servers and pages send, where a number may
// arrive as text and a text as a number.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace json_fields {

using json = nlohmann::ordered_json;

// The member as text: a string as it is, a whole number in decimal, a real number in its shortest
// form, a boolean as "1"/"0". Absent (or null, object, array) gives nothing.
std::optional<std::string> text(const json& dict, const char* key);
// As text(), with the empty text for nothing.
std::string textOr(const json& dict, const char* key);

// The integer value: that of a number (truncated), or the leading decimal integer of a text
// (after optional white space and sign); anything else (booleans included), or a missing member,
// gives 0.
int64_t integer(const json& dict, const char* key);
int64_t integerValue(const json& value);
// As integer(), with `fallback` when the member is missing or neither a number nor a text.
int64_t integerOr(const json& dict, const char* key, int64_t fallback);

bool has(const json& dict, const char* key);

}  // namespace json_fields
