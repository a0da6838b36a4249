// The lost-page count on Windows (see mapping_guard.h).
//
// No knowledge file is mapped on Windows (file_region_windows.cc): its bytes
// are read with ReadFile, which reports a page the disk or a share cannot
// give as an error instead of raising EXCEPTION_IN_PAGE_ERROR on access.
// So there is nothing to guard; the region counts what it could not read
// here, and the reader skips such a file as it does on Linux.
#include <atomic>

#include "platform/mapping_guard.h"

namespace tovix::platform {
namespace {
std::atomic<size_t> lost{0};
}  // namespace

bool guard_mapped_range(const void*, size_t) { return true; }
void unguard_mapped_range(const void*) {}
void note_lost_pages(size_t pages) { lost.fetch_add(pages, std::memory_order_relaxed); }
size_t replaced_pages() { return lost.load(std::memory_order_relaxed); }

}  // namespace tovix::platform
