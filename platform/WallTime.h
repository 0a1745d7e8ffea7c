// The wall-clock time as the program writes it: whole seconds since 1970 for signatures and
// queries, and local-time texts for log lines and file names. Both read dispatch::clock(), so
// tests on the manual clock see the time they set.
#pragma once

#include <cstdint>
#include <string>

namespace wall_time {

// Whole seconds since 1970 (rounded down).
int64_t nowSeconds();

// The current local time written with strftime `format` (at most 63 bytes of output).
std::string localText(const char* format);

// The local time of `seconds` since 1970, written as by localText.
std::string localTextAt(int64_t seconds, const char* format);

}  // namespace wall_time
