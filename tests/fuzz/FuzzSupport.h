// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_support {

inline std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Stops the run with a crash report when a property that must hold does not.
inline void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace fuzz_support
