// Mapping knowledge files into one reserved range on Linux (see file_region.h).
#include <sys/mman.h>

#include <cerrno>
#include <new>
#include <utility>

#include "platform/file_region.h"
#include "platform/kernel_interface_posix.h"
#include "platform/mapping_guard.h"
#include "platform/virtual_memory.h"

namespace tovix::platform {
void FileRegion::release() {
  if (base_ != nullptr) {
    unguard_mapped_range(base_);
    munmap(base_, capacity_);
  }
  base_ = nullptr;
  capacity_ = used_ = 0;
}

void FileRegion::reserve(uint64_t bytes) {
  release();
  // One huge page more, so that the first place can start on a huge-page boundary.
  uint64_t size = round_up(bytes, kHugePageBytes) + kHugePageBytes;
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<char*>(p);
  capacity_ = size;
  guard_mapped_range(base_, capacity_);
  used_ = round_up(reinterpret_cast<uintptr_t>(base_), kHugePageBytes) -
          reinterpret_cast<uintptr_t>(base_);
}

uint64_t FileRegion::map_file(const File& file, uint64_t length) {
  const int fd = static_cast<int>(file.native());
  uint64_t at = place(length);
  // The page after the file is mapped too: it lies past the end of the file,
  // so reading it faults, and the guard puts a page of zeros there (see
  // mapping_guard.h). No mapping of its own is spent on it until then.
  if (mmap(base_ + at, round_up(length, kPageBytes) + kPageBytes, PROT_READ,
           MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED)
    throw std::bad_alloc();
  // A large file's pages not yet cached are then read into the page cache
  // in huge pages, which later starts map whole: far fewer pages to touch.
  if (length >= kHugePageBytes) madvise(base_ + at, round_up(length, kPageBytes), MADV_HUGEPAGE);
  return at;
}

uint64_t FileRegion::map_blank(uint64_t length, bool fault_in_now) {
  uint64_t at = place(length);
  // The place and the page after it, writable and zero.
  const uint64_t span = span_of(length);
  if (mmap(base_ + at, span, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
    throw std::bad_alloc();
  if (fault_in_now && length >= kHugePageBytes) {
    // A large file read here (one that could not be leased): fresh memory
    // faulted in whole fills far faster than page by page. (Small pages:
    // see mapped_array.h for why not huge ones.)
    if (madvise(base_ + at, span, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
      unmap(at, length);
      throw std::bad_alloc();
    }
  }
  return at;
}

void FileRegion::unmap(uint64_t position, uint64_t length) {
  // Should this fail, the place simply stays mapped until the region goes.
  (void)mmap(base_ + position, round_up(length, kPageBytes) + kPageBytes, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

bool FileRegion::replace(uint64_t position, uint64_t length, char* copy) {
  const uint64_t span = span_of(length);
  if (mprotect(copy, span, PROT_READ) != 0) return false;
  return mremap(copy, span, span, MREMAP_MAYMOVE | MREMAP_FIXED, base_ + position) != MAP_FAILED;
}

bool FileRegion::map_over(uint64_t position, uint64_t length, const File& file) {
  return mmap(base_ + position, span_of(length), PROT_READ, MAP_SHARED | MAP_FIXED,
              static_cast<int>(file.native()), 0) != MAP_FAILED;
}

void FileRegion::populate(uint64_t position, uint64_t length) {
  uint64_t begin = position / kPageBytes * kPageBytes;
  uint64_t end = round_up(position + length, kPageBytes);
  if (end > begin) madvise(base_ + begin, end - begin, MADV_POPULATE_READ);
}

}  // namespace tovix::platform
