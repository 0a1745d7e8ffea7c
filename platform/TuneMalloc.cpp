#include "platform/TuneMalloc.h"

#include <malloc.h>

#include <mutex>

namespace tune_malloc {

namespace {
// Free heap kept before trimming. Blocks from 128 KiB up keep mappings of their own.
constexpr int kTrimThreshold = 16 << 20;
}  // namespace

void keepFreedMemoryForReuse() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, kTrimThreshold); });
}

}  // namespace tune_malloc
