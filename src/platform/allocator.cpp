/*
 * Raises the allocator's mapping threshold to 32 MiB and its trim threshold to 1 GiB through
 * mallopt, so freed large blocks stay in the heap until returnFreedMemory calls malloc_trim.
 */
#include "platform/allocator.h"

#include <malloc.h>

namespace platform {

namespace {

constexpr int kMmapThreshold = 32 << 20; // the allocator's largest allowed value
constexpr int kTrimThreshold = 1 << 30;
constexpr int kFill = 0xFF;

} // namespace

void tuneAllocator(const AllocatorTuning& tuning)
{
    (void)mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    if (tuning.heapOnly) (void)mallopt(M_MMAP_MAX, 0);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    if (tuning.fillBlocks) (void)mallopt(M_PERTURB, kFill);
}

void returnFreedMemory() noexcept
{
    (void)malloc_trim(0);
}

std::string allocatorEnvironment(const char* current)
{
    std::string tunables = "GLIBC_TUNABLES=";
    // A non-empty current value goes first, joined by a colon: "x=1" gives
    // "GLIBC_TUNABLES=x=1:glibc.malloc.tcache_count=0".
    if (current && *current) tunables += std::string(current) + ":";
    tunables += "glibc.malloc.tcache_count=0";
    return tunables;
}

} // namespace platform
