// The knowledge files' region on Windows (see file_region.h).
//
// Windows has no leases: a mapped file's bytes would change under the
// loaded texts as soon as an editor saved it, and holding it open without
// FILE_SHARE_WRITE would refuse the editor. So no knowledge file is mapped
// here. The region is reserved address space; each place is committed
// memory of our own, and a "mapped" file is read into its place with
// ReadFile as populate() asks for its bytes, piece by piece just ahead of
// the check, so reading overlaps with loading as mapping does on Linux.
// Once read, nothing the file's owners do changes the bytes, and the file
// is closed as soon as its last byte is in: an editor is never refused and
// never waits. A read that fails (a share that went away, a file cut short
// while it is read) leaves zeros and counts as lost pages, so the reader
// skips the file whole, as it does on Linux when a mapped page is lost.
#include <windows.h>

#include <algorithm>
#include <new>

#include "platform/file_region.h"
#include "platform/mapping_guard.h"
#include "platform/virtual_memory.h"

namespace tovix::platform {
void FileRegion::release() {
  filling_.clear();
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
}

uint64_t FileRegion::map_blank(uint64_t length, bool /*fault_in_now*/) {
  uint64_t at = place(length);
  // The place and the page after it, writable and zero.
  if (VirtualAlloc(base_ + at, span_of(length), MEM_COMMIT, PAGE_READWRITE) == nullptr)
    throw std::bad_alloc();
  return at;
}

uint64_t FileRegion::map_file(const File& file, uint64_t length) {
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(file.native()),
                       GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    throw std::bad_alloc();
  File kept = File::adopt(reinterpret_cast<intptr_t>(own));
  filling_.reserve(filling_.size() + 1);
  const uint64_t at = map_blank(length);
  filling_.push_back(Filling{at, length, 0, std::move(kept)});
  return at;
}

void FileRegion::populate(uint64_t position, uint64_t length) {
  auto f = std::find_if(filling_.begin(), filling_.end(), [&](const Filling& p) {
    return position >= p.position && position < p.position + p.length;
  });
  if (f == filling_.end()) return;
  const uint64_t want = std::min(f->length, position + length - f->position);
  if (want > f->filled) {
    // The fresh pages are faulted in for writing first: ReadFile filling
    // them itself is far slower under Wine, page by page.
    populate_for_writing(base_ + f->position + f->filled, want - f->filled);
    if (f->file.read_at(f->filled, base_ + f->position + f->filled, want - f->filled)) {
      f->filled = want;
    } else {
      // What could not be read stays zero, as a lost page reads on Linux.
      note_lost_pages(round_up(f->length - f->filled, kPageBytes) / kPageBytes);
      f->filled = f->length;
    }
  }
  if (f->filled == f->length) filling_.erase(f);
}

void FileRegion::unmap(uint64_t position, uint64_t length) {
  std::erase_if(filling_, [&](const Filling& p) { return p.position == position; });
  VirtualFree(base_ + position, span_of(length), MEM_DECOMMIT);
}

// Places are memory of our own already: nothing is ever moved over them.
bool FileRegion::replace(uint64_t, uint64_t, char*) { return false; }
bool FileRegion::map_over(uint64_t, uint64_t, const File&) { return false; }

}  // namespace tovix::platform
