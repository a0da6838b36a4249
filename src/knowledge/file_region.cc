// Mapping knowledge files into one reserved range (see file_region.h).
#include "knowledge/file_region.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace tovix {
namespace {
// Reserves one range of inaccessible address space and maps files or blank memory over successive
// pieces of it. reserve() must come first: without a range, place() finds no room and throws.
// place() picks each position, an offset from base_, by advancing used_, and map_file() and
// map_blank() then map there.
constexpr uint64_t kPage = 4096;
constexpr uint64_t kHugePage = uint64_t{2} << 20;
uint64_t round_up(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }
}  // namespace

FileRegion::~FileRegion() { release(); }

FileRegion::FileRegion(FileRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)) {}

FileRegion& FileRegion::operator=(FileRegion&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

void FileRegion::release() {
  if (base_ != nullptr) munmap(base_, capacity_);
  base_ = nullptr;
  capacity_ = used_ = 0;
}

void FileRegion::reserve(uint64_t bytes) {
  release();
  // One huge page more, so that the first place can start on a huge-page boundary.
  uint64_t size = round_up(bytes, kHugePage) + kHugePage;
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<char*>(p);
  capacity_ = size;
  used_ = round_up(reinterpret_cast<uintptr_t>(base_), kHugePage) - reinterpret_cast<uintptr_t>(base_);
}

uint64_t FileRegion::place(uint64_t length) {
  // Large files start on a huge-page boundary: their page tables are then
  // filled a whole table at a time.
  uint64_t at = round_up(used_, length >= kHugePage ? kHugePage : kPage);
  // An empty piece still takes one page, so the next piece gets a different position; 5000 bytes
  // take 8192.
  uint64_t end = at + round_up(length == 0 ? 1 : length, kPage);
  if (end > capacity_ || end < at) throw std::bad_alloc();
  used_ = end;
  return at;
}

uint64_t FileRegion::map_file(int fd, uint64_t length) {
  uint64_t at = place(length);
  if (length == 0) return at;
  // MAP_FIXED replaces whatever is mapped there, so the position has to come from place().
  void* p = mmap(base_ + at, length, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return at;
}

uint64_t FileRegion::map_blank(uint64_t length) {
  uint64_t at = place(length);
  if (length == 0) return at;
  void* p = mmap(base_ + at, round_up(length, kPage), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return at;
}

void FileRegion::unmap(uint64_t position, uint64_t length) {
  if (length == 0) return;
  // Puts inaccessible pages back instead of calling munmap: an unrelated mapping could land in the
  // hole, and release() would then remove it. used_ stays as it is, so the space is not handed out
  // again.
  mmap(base_ + position, round_up(length, kPage), PROT_NONE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

void FileRegion::populate(uint64_t position, uint64_t length) const {
  // madvise needs a page-aligned start: position 5000 with length 100 gives bytes 4096 to 8192.
  // Its result is ignored, as this only loads pages early.
  uint64_t begin = position / kPage * kPage;
  uint64_t end = round_up(position + length, kPage);
  if (end > begin) madvise(base_ + begin, end - begin, MADV_POPULATE_READ);
}

}  // namespace tovix
