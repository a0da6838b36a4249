// Pages from VirtualAlloc (see virtual_memory.h).
#include <windows.h>

#include <cstring>

#include "platform/virtual_memory.h"

namespace tovix::platform {

void* allocate_pages(size_t bytes) noexcept {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* allocate_committed_pages(size_t bytes) noexcept { return allocate_pages(bytes); }

void release_pages(void* p, size_t) noexcept { VirtualFree(p, 0, MEM_RELEASE); }

void* grow_pages(void* p, size_t old_bytes, size_t new_bytes) noexcept {
  // Windows cannot move pages to a larger range: copy them.
  void* grown = allocate_pages(new_bytes);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, p, old_bytes);
  release_pages(p, old_bytes);
  return grown;
}

void release_tail_pages(void* p, size_t keep, size_t have) noexcept {
  // Decommitted pages go back to the system; the allocation is released
  // whole with its start later.
  if (keep < have) VirtualFree(static_cast<char*>(p) + keep, have - keep, MEM_DECOMMIT);
}

bool populate_for_writing(void* p, size_t bytes) noexcept {
  // Windows has no call that faults fresh pages in ahead; touching each page
  // with a write does. The write is an atomic OR of zero: it changes no byte,
  // even while another thread writes the same page. (Under Wine a page first
  // read and then written costs a second fault and a flush of every core's
  // TLB, so the touch must be a write.)
  char* page = static_cast<char*>(p);
  for (char* end = page + bytes; page < end; page += kPageBytes)
    __atomic_fetch_or(page, char{0}, __ATOMIC_RELAXED);
  return true;
}
void populate_for_reading(const void*, size_t) noexcept {}
void collapse_to_huge_pages(const void*, size_t) noexcept {}
void advise_huge_pages(void*, size_t) noexcept {}

}  // namespace tovix::platform
