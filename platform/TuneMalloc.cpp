#include "platform/TuneMalloc.h"

#include <malloc.h>

#include <mutex>

namespace tune_malloc {

namespace {
// Free heap kept before trimming, and the size from which a block gets a mapping of its own
// (setting the first fixes the second, which glibc would otherwise raise as it sees large
// blocks freed): the bundle's larger files and reply bodies stay in the heap.
constexpr int kTrimThreshold = 16 << 20;
constexpr int kMmapThreshold = 4 << 20;
}  // namespace

void keepFreedMemoryForReuse() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    });
}

}  // namespace tune_malloc
