// Pages of memory of the program's own, taken straight from the system
// rather than from the heap: for arrays of many megabytes that are filled
// once and read for the life of the process, whose pages should go back to
// the system the moment they are released.
//
// Every call works on whole pages (round byte counts up with
// round_up_to_page). Fresh pages read as zero. On Linux they are anonymous
// mappings: growing one moves its pages without copying them (mremap), and
// the hints (populate, huge pages) are madvise calls. On Windows they are
// VirtualAlloc'd: growing copies, and the hints do nothing, since Windows
// has no cheap way to fault fresh pages in ahead or to move them onto large
// pages after the fact.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovix::platform {

constexpr size_t kPageBytes = 4096;
constexpr uint64_t kHugePageBytes = uint64_t{2} << 20;

constexpr uint64_t round_up(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }
constexpr size_t round_up_to_page(size_t bytes) { return round_up(bytes, kPageBytes); }

// `bytes` of fresh zero pages, readable and writable, or null when there is
// no room. Nothing is set aside for pages never touched where the system
// allows it (Linux: MAP_NORESERVE).
void* allocate_pages(size_t bytes) noexcept;
// The same, with the system's memory accounting taken up front (Linux: no
// MAP_NORESERVE), for memory that will certainly be filled.
void* allocate_committed_pages(size_t bytes) noexcept;
// Gives back pages [p, p + bytes) of an allocation made above, from its
// start: the whole allocation.
void release_pages(void* p, size_t bytes) noexcept;
// Grows the allocation `p` of `old_bytes` to `new_bytes`, moving it if need
// be, contents kept and the new part zero; null when there is no room (`p`
// is then untouched).
void* grow_pages(void* p, size_t old_bytes, size_t new_bytes) noexcept;
// Gives back the pages of an allocation of `have` bytes from byte `keep`
// on (both whole pages), keeping the rest; they must not be used again.
void release_tail_pages(void* p, size_t keep, size_t have) noexcept;

// Faults pages in ahead of use, from any thread, changing no contents:
// filling fresh memory costs a page fault per page, which another thread
// can take instead of the writer. False when the system lacked memory for
// them (Linux); true where the hint does nothing.
bool populate_for_writing(void* p, size_t bytes) noexcept;
void populate_for_reading(const void* p, size_t bytes) noexcept;
// Moves the pages onto transparent huge pages now where the system can
// (Linux 6.1 on: MADV_COLLAPSE), for memory filled once and read again and
// again; safe while other threads read it.
void collapse_to_huge_pages(const void* p, size_t bytes) noexcept;
// Asks for huge pages for the range when it is faulted in later.
void advise_huge_pages(void* p, size_t bytes) noexcept;

}  // namespace tovix::platform
