// FileRegion on Windows (see file_region.h): files read into memory of our own.
//
// Windows has no leases: a mapped file's bytes would change under the
// readers as soon as an editor saved it, and holding it open without
// FILE_SHARE_WRITE would refuse the editor. So no file is mapped here. The
// region is reserved address space; each place is committed memory of our
// own, and a placed file is read into its place with ReadFile as populate()
// asks for its bytes, piece by piece just ahead of the reader, so reading
// overlaps with loading as mapping does on Linux. Once read, nothing the
// file's owners do changes the bytes, and the file is closed as soon as its
// last byte is in: an editor is never refused and never waits. A read that
// fails (a share that went away, a file cut short while it is read) leaves
// zeros and counts as lost pages, so the reader skips the file whole, as it
// does on Linux when a mapped page is lost. (ReadFile reports a page the
// disk or a share cannot give as an error: no EXCEPTION_IN_PAGE_ERROR can
// arise, and nothing needs guarding.)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/file_region.h"
#include "platform/virtual_memory.h"

namespace tovix::platform {

struct FileRegion::State {
  // A placed file still being read into its place, in order.
  struct Filling {
    uint64_t position;  // the place
    uint64_t length;    // the file's bytes
    uint64_t filled;    // bytes read so far
    File file;
  };
  std::vector<Filling> filling;
  std::atomic<size_t> lost{0};
  // The part of the place placed last that nobody has faulted in yet, for
  // populate_ahead() from any thread.
  std::mutex ahead_mutex;
  uint64_t ahead_from = 0;
  uint64_t ahead_to = 0;
};

void FileRegion::StateDeleter::operator()(State* state) const noexcept { delete state; }

void FileRegion::release() {
  state_.reset();
  if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  base_ = nullptr;
  capacity_ = used_ = 0;
}

void FileRegion::reserve(uint64_t bytes) {
  release();
  uint64_t size = round_up(bytes, kHugePageBytes) + kHugePageBytes;
  void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  if (p == nullptr) throw std::bad_alloc();
  base_ = static_cast<char*>(p);
  capacity_ = size;
  used_ = round_up(reinterpret_cast<uintptr_t>(base_), kHugePageBytes) -
          reinterpret_cast<uintptr_t>(base_);
  state_ = std::unique_ptr<State, StateDeleter>(new State());
}

uint64_t FileRegion::map_blank(uint64_t length, bool /*fault_in_now*/) {
  uint64_t at = place(length);
  // The place and the page after it, writable and zero.
  if (VirtualAlloc(base_ + at, span_of(length), MEM_COMMIT, PAGE_READWRITE) == nullptr)
    throw std::bad_alloc();
  return at;
}

std::optional<uint64_t> FileRegion::place_file(const File& file, uint64_t length) {
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(file.native()),
                       GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return std::nullopt;
  File kept = File::adopt(reinterpret_cast<intptr_t>(own));
  uint64_t at = 0;
  try {
    state_->filling.reserve(state_->filling.size() + 1);
    at = map_blank(length);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  state_->filling.push_back(State::Filling{at, length, 0, std::move(kept)});
  std::lock_guard lock(state_->ahead_mutex);
  state_->ahead_from = at;
  state_->ahead_to = at + length;
  return at;
}

void FileRegion::populate(uint64_t position, uint64_t length) {
  std::vector<State::Filling>& filling = state_->filling;
  auto f = std::find_if(filling.begin(), filling.end(), [&](const State::Filling& p) {
    return position >= p.position && position < p.position + p.length;
  });
  if (f == filling.end()) return;
  const uint64_t want = std::min(f->length, position + length - f->position);
  if (want > f->filled) {
    // The fresh pages are faulted in for writing first: ReadFile filling
    // them itself is far slower under Wine, page by page.
    populate_for_writing(base_ + f->position + f->filled, want - f->filled);
    if (f->file.read_at(f->filled, base_ + f->position + f->filled, want - f->filled)) {
      f->filled = want;
    } else {
      // What could not be read stays zero, as a lost page reads on Linux.
      state_->lost.fetch_add(round_up(f->length - f->filled, kPageBytes) / kPageBytes,
                             std::memory_order_relaxed);
      f->filled = f->length;
    }
  }
  if (f->filled == f->length) filling.erase(f);
}

bool FileRegion::populate_ahead() {
  // A stretch of a few pieces: claimed under the lock, faulted in outside
  // it. Places stay committed until they are unmapped, which the caller does
  // once nobody reads or readies them any more, so a stretch claimed just
  // before the reader moved on is still safe to touch.
  constexpr uint64_t kStretch = uint64_t{4} << 20;
  if (!state_) return false;
  uint64_t from, to;
  {
    std::lock_guard lock(state_->ahead_mutex);
    if (state_->ahead_from >= state_->ahead_to) return false;
    from = state_->ahead_from;
    to = std::min(state_->ahead_to, from + kStretch);
    state_->ahead_from = to;
  }
  fault_in(from, to - from);
  return true;
}

size_t FileRegion::lost_pages() const {
  return state_ ? state_->lost.load(std::memory_order_relaxed) : 0;
}

void FileRegion::let_go(uint64_t position) noexcept {
  std::erase_if(state_->filling, [&](const State::Filling& p) { return p.position == position; });
}

void FileRegion::unmap(uint64_t position, uint64_t length) {
  std::erase_if(state_->filling, [&](const State::Filling& p) { return p.position == position; });
  VirtualFree(base_ + position, span_of(length), MEM_DECOMMIT);
}

// Every placed file is a copy of its own, read as it was when it was opened.
size_t FileRegion::held_files() const { return 0; }
size_t FileRegion::copied_files() const { return 0; }

}  // namespace tovix::platform
