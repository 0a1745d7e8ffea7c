// Parsing JSON text that comes from outside the program (HTTP replies, WebSocket messages, page
// requests, files on disk) without ever building a value nested deeper than the program can walk.
//
// Copying, comparing and writing out a JSON value recurse once per level of nesting, so a reply of
// a few tens of kilobytes made only of brackets would overflow the stack long after it was parsed.
// Text nested deeper than kMaxDepth is refused here, before a value is built, exactly like text
// that is not JSON at all.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace bounded_json {

// Far beyond any reply, message or file the program reads, and shallow enough for every walk of
// a value on any of the program's threads.
constexpr size_t kMaxDepth = 256;

// True when the arrays and objects of `text` nest deeper than `limit` (brackets inside strings do
// not count). Text that is not JSON may give either answer; the parser refuses it anyway.
bool nestsDeeperThan(std::string_view text, size_t limit = kMaxDepth);

// The value of `text`, or the discarded value when it is not JSON or nests deeper than kMaxDepth.
// Never throws.
template <class Json = nlohmann::ordered_json>
Json parse(std::string_view text) {
    if (nestsDeeperThan(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

}  // namespace bounded_json
