// A page's numbered command as the interface objects read it: {"webType", "cmd", "requestInfo"}.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

struct PageCommandRequest {
    using json = nlohmann::ordered_json;

    // The text exactly as the page sent it ("" when it sent none).
    std::string rawText;
    // The parsed top-level object, or null when the text did not parse to an object.
    json parsed;
    int64_t webType = 0;
    int64_t cmd = 0;
    // The command's arguments; an empty object when absent (every argument is then absent).
    json requestInfo = json::object();

    // A text that does not parse, or whose top level is not an object, reads as "webType" 0,
    // "cmd" 0 and no arguments.
    static PageCommandRequest parse(const std::optional<std::string>& text);

    // The integer value of a member as the pages send it: a number (fractions cut), true/false
    // as 1/0, or a text with optional leading blanks and sign followed by digits (the digits up
    // to the first other character; out-of-range values clamp); 0 for anything else.
    static int64_t integerValue(const json& value);
    // The boolean value of a page's flag: true, a number other than 0, or a text such as "1",
    // "true" or "YES"; false for anything else and for nothing.
    static bool boolValue(const json* value);

    // A member of "requestInfo", or nullptr.
    const json* member(const char* name) const;
    // A member of "requestInfo" as text: a text unchanged, a whole number in decimal; none for
    // anything else.
    std::optional<std::string> textOrNumberMember(const char* name) const;
    // A member of "requestInfo" as text; none when it is not a text.
    std::optional<std::string> textMember(const char* name) const;
    // boolValue() of a member of "requestInfo".
    bool boolMember(const char* name) const { return boolValue(member(name)); }
    // The request for the console: the parsed object's compact text, or "(null)".
    std::string consoleText() const;
};
