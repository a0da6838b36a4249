// FileRegion on Linux (see file_region.h): files mapped from the page cache.
//
// A placed file is mapped read-only from the page cache, which already holds
// it: no fresh memory is filled and no byte is copied, where reading it into
// memory of our own would cost a page fault and a copy per page. Its bytes are
// then kept as they were with a read lease (file_leases_linux.h): before a
// writer may change the file, its place is replaced by a copy. A file that
// cannot be leased is copied at once into a sealed memory file mapped in its
// place. Pages lost all the same (a file cut short before its lease was
// taken, a disk error) read as zeros and are counted (mapping_guard_linux.h).
#include <sys/mman.h>

#include <cerrno>
#include <new>
#include <utility>

#include "platform/file_leases_linux.h"
#include "platform/file_region.h"
#include "platform/kernel_interface_linux.h"
#include "platform/mapping_guard_linux.h"
#include "platform/virtual_memory.h"

namespace tovix::platform {

struct FileRegion::State {
  explicit State(char* base) : leases(base) {}
  FileLeases leases;
};

void FileRegion::StateDeleter::operator()(State* state) const noexcept { delete state; }

void FileRegion::release() {
  // The leases go first: their keeper may be copying into the range.
  state_.reset();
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
  state_ = std::unique_ptr<State, StateDeleter>(new State(base_));
}

std::optional<uint64_t> FileRegion::place_file(const File& file, uint64_t length) {
  const int fd = static_cast<int>(file.native());
  uint64_t at = 0;
  try {
    at = place(length);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // The page after the file is mapped too: it lies past the end of the file,
  // so reading it faults, and the guard puts a page of zeros there (see
  // mapping_guard_linux.h). No mapping of its own is spent on it until then.
  if (mmap(base_ + at, span_of(length), PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED)
    return std::nullopt;  // a file system that cannot map files
  // A large file's pages not yet cached are then read into the page cache
  // in huge pages, which later starts map whole: far fewer pages to touch.
  if (length >= kHugePageBytes) madvise(base_ + at, round_up(length, kPageBytes), MADV_HUGEPAGE);
  if (state_->leases.hold(fd, at, length)) return at;
  // Without a lease its bytes could change under the readers: a copy of our
  // own takes its place.
  if (map_sealed_copy(fd, length, base_ + at)) return at;
  unmap(at, length);
  return std::nullopt;
}

uint64_t FileRegion::map_blank(uint64_t length, bool fault_in_now) {
  uint64_t at = place(length);
  // The place and the page after it, writable and zero.
  const uint64_t span = span_of(length);
  if (mmap(base_ + at, span, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
    throw std::bad_alloc();
  if (fault_in_now && length >= kHugePageBytes) {
    // A large file read here (one that could not be placed): fresh memory
    // faulted in whole fills far faster than page by page. (Small pages:
    // see mapped_array.h for why not huge ones.)
    if (madvise(base_ + at, span, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
      unmap(at, length);
      throw std::bad_alloc();
    }
  }
  return at;
}

void FileRegion::let_go(uint64_t position) noexcept {
  if (state_) state_->leases.release(position);
}

void FileRegion::unmap(uint64_t position, uint64_t length) {
  // Should this fail, the place simply stays mapped until the region goes.
  (void)mmap(base_ + position, span_of(length), PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

void FileRegion::populate(uint64_t position, uint64_t length) {
  uint64_t begin = position / kPageBytes * kPageBytes;
  uint64_t end = round_up(position + length, kPageBytes);
  if (end > begin) madvise(base_ + begin, end - begin, MADV_POPULATE_READ);
}

// The page cache fills a mapped place as it is read: nothing to do ahead.
bool FileRegion::populate_ahead() { return false; }

size_t FileRegion::lost_pages() const { return replaced_pages(); }

size_t FileRegion::held_files() const { return state_ ? state_->leases.held() : 0; }
size_t FileRegion::copied_files() const { return state_ ? state_->leases.copied() : 0; }

}  // namespace tovix::platform
