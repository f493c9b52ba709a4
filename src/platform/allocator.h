// How the C library's allocator treats memory the program frees. Decoding one photo allocates and
// frees buffers of tens of megabytes; by default the allocator hands the larger ones back to the
// system at once, and the next file's buffers fault in again page by page (on virtual machines a
// sizeable share of a run). The settings are process-wide and stay once set (the allocator's own
// defaults cannot be restored); they only decide when freed memory goes back.
#pragma once

#include <string>

namespace platform {

struct AllocatorTuning {
    // Every block comes from the heap, none is mapped on its own, however large (the decoder
    // helper: its largest buffers pass any threshold the allocator allows).
    bool heapOnly = false;
    // Every block handed out is filled, and a freed one overwritten, so that code that reads memory
    // it never wrote sees the same bytes on every run. Needs the per-thread cache off
    // (allocatorEnvironment), which would hand small blocks out as they were freed.
    bool fillBlocks = false;
};

// Keeps freed memory for the next allocations (see above), with `tuning`'s additions. Safe to call
// from several threads and more than once.
void tuneAllocator(const AllocatorTuning& tuning = {});

// Gives what is free at the heap's top and in its holes back to the system; memory in use stays.
void returnFreedMemory() noexcept;

// The GLIBC_TUNABLES entry for a program started from this one that fills its blocks: `current`
// (the variable's value here, may be null) with the per-thread cache of small blocks off.
[[nodiscard]] std::string allocatorEnvironment(const char* current);

} // namespace platform
