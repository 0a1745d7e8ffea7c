// Converting a real number into a narrower type without undefined behaviour: a value out of the
// target's range is clamped to its nearest end instead of being cast.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace numeric_clamp {

// The whole part of `d` (truncated toward zero); values beyond the 64-bit range give its nearest
// end, and NaN or an infinity gives 0.
inline int64_t toInt64(double d) {
    if (!std::isfinite(d)) return 0;
    // 2^63 is exactly representable as a double; every double below it (and from -2^63 up)
    // truncates to a value that fits.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (d >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    if (d < -kTwoTo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// `u`, or the largest 64-bit signed value when it does not fit.
inline int64_t toInt64(uint64_t u) {
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return u > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(u);
}

// `d` as a 32-bit float; values beyond the float range give its largest finite value of the same
// sign. NaN stays NaN.
inline float toFloat(double d) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d > kMax) return std::numeric_limits<float>::max();
    if (d < -kMax) return std::numeric_limits<float>::lowest();
    return static_cast<float>(d);
}

}  // namespace numeric_clamp
