// What FileRegion does the same on every system: moving it and handing out
// places (see file_region.h).
#include "platform/file_region.h"

#include <new>
#include <utility>

#include "platform/virtual_memory.h"

namespace tovix::platform {

FileRegion::FileRegion() = default;
FileRegion::~FileRegion() { release(); }

FileRegion::FileRegion(FileRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      state_(std::move(other.state_)) {}

FileRegion& FileRegion::operator=(FileRegion&& other) noexcept {
  if (this != &other) {
    release();  // leaves no state behind: swapping hands the other nothing
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    used_ = std::exchange(other.used_, 0);
    state_.swap(other.state_);
  }
  return *this;
}

uint64_t FileRegion::place(uint64_t length) {
  // Large files start on a huge-page boundary: their page tables are then
  // filled a whole table at a time.
  // One page more: a text at the very end of a file may be followed by a
  // few bytes of look-ahead, which must land in memory of the region.
  uint64_t at = round_up(used_, length >= kHugePageBytes ? kHugePageBytes : kPageBytes);
  uint64_t end = at + round_up(length, kPageBytes) + kPageBytes;
  if (end > capacity_ || end < at) throw std::bad_alloc();
  used_ = end;
  return at;
}

void FileRegion::fault_in(uint64_t position, uint64_t length) const {
  populate_for_writing(base_ + position, length);
}

uint64_t FileRegion::span_of(uint64_t length) { return round_up(length, kPageBytes) + kPageBytes; }

}  // namespace tovix::platform
