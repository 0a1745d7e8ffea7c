/*
 * Reads the program's clock and turns it into whole seconds or local-time text.
 */
#include "platform/WallTime.h"

#include "platform/Dispatch.h"

#include <cmath>
#include <ctime>

namespace wall_time {

int64_t nowSeconds() {
    // floor rounds down below zero too: -0.5 gives -1, where the bare cast would give 0.
    return static_cast<int64_t>(std::floor(dispatch::clock().wallTime()));
}

std::string localText(const char* format) {
    return localTextAt(nowSeconds(), format);
}

std::string localTextAt(int64_t secondsSince1970, const char* format) {
    auto seconds = static_cast<time_t>(secondsSince1970);
    struct tm local {};
    localtime_r(&seconds, &local);
    char buffer[64];
    // strftime returns 0 when the text and its terminator do not fit, which gives an empty string.
    size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

}  // namespace wall_time
