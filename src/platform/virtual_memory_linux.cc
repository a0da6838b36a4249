// Pages on anonymous mappings (see virtual_memory.h).
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel_interface_linux.h"
#include "platform/virtual_memory.h"

namespace tovix::platform {
namespace {

#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;  // the Linux value, for older C library headers
#endif

#if defined(__SANITIZE_THREAD__)
#define TOVIX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVIX_THREAD_SANITIZER 1
#endif
#endif

void* map_anonymous(size_t bytes, int extra_flags) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra_flags,
                 -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* allocate_pages(size_t bytes) noexcept { return map_anonymous(bytes, MAP_NORESERVE); }

void* allocate_committed_pages(size_t bytes) noexcept { return map_anonymous(bytes, 0); }

void release_pages(void* p, size_t bytes) noexcept { munmap(p, bytes); }

void* grow_pages(void* p, size_t old_bytes, size_t new_bytes) noexcept {
#ifdef TOVIX_THREAD_SANITIZER
  // ThreadSanitizer does not follow mremap (it would see the old accesses
  // at addresses later reused), so its builds copy instead.
  void* grown = allocate_pages(new_bytes);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, p, old_bytes);
  munmap(p, old_bytes);
  return grown;
#else
  // mremap moves the pages without copying them through user space.
  void* grown = mremap(p, old_bytes, new_bytes, MREMAP_MAYMOVE);
  return grown == MAP_FAILED ? nullptr : grown;
#endif
}

void release_tail_pages(void* p, size_t keep, size_t have) noexcept {
  if (keep < have) munmap(static_cast<char*>(p) + keep, have - keep);
}

bool populate_for_writing(void* p, size_t bytes) noexcept {
  return madvise(p, bytes, MADV_POPULATE_WRITE) == 0 || errno != ENOMEM;
}

void populate_for_reading(const void* p, size_t bytes) noexcept {
  madvise(const_cast<void*>(p), bytes, MADV_POPULATE_READ);
}

void collapse_to_huge_pages(const void* p, size_t bytes) noexcept {
  madvise(const_cast<void*>(p), bytes, kCollapse);
}

void advise_huge_pages(void* p, size_t bytes) noexcept { madvise(p, bytes, MADV_HUGEPAGE); }

}  // namespace tovix::platform
