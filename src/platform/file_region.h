// FileRegion: the knowledge files of a folder mapped one after another into a
// single range of address space, so that every text is a range of that
// region and is never copied.
//
// The files are mapped read-only from the page cache, which already holds
// them: no fresh memory is filled and no byte is copied, where reading them
// into memory of our own would cost a page fault and a copy per page. A file
// that must be rewritten (its line ends normalised) gets a writable anonymous
// place instead. Places follow each other in the order they are handed out,
// so positions in the region grow in reading order. Each place is followed by
// a page that reads as zeros. The region never moves, even when the
// FileRegion object does, and it is guarded against files cut short while
// mapped (see mapping_guard.h). A mapped place can be replaced by a private
// copy of itself (see file_leases.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace tovix::platform {

class FileRegion {
 public:
  // Whether a mapped place is memory of our own that populate() reads its
  // file into (Windows), rather than the file's own pages (Linux). Its
  // pages are then worth faulting in ahead of the reader, from any thread
  // with time (see fault_in).
#ifdef _WIN32
  static constexpr bool kPlacesAreRead = true;
#else
  static constexpr bool kPlacesAreRead = false;
#endif

  FileRegion() = default;
  ~FileRegion();
  FileRegion(const FileRegion&) = delete;
  FileRegion& operator=(const FileRegion&) = delete;
  FileRegion(FileRegion&& other) noexcept;
  FileRegion& operator=(FileRegion&& other) noexcept;

  // Reserves address space for places of `bytes` bytes in all (files are
  // placed on page or huge-page boundaries: leave room for that).
  // Throws std::bad_alloc when there is no such address space.
  void reserve(uint64_t bytes);

  // Maps the first `length` bytes of open file `file` read-only at the next
  // free place and returns its position. Throws std::bad_alloc when the
  // reservation is full or the mapping fails. On Windows the place is
  // memory of our own that populate() fills from the file as it is asked
  // for (see file_region_windows.cc).
  uint64_t map_file(const File& file, uint64_t length);
  // A writable place of `length` zero bytes at the next free position. A
  // large place is faulted in whole at once (fresh memory filled page by
  // page costs far more), unless `fault_in_now` is false: then whoever
  // fills it faults it in a stretch at a time (fault_in), ahead of writing.
  uint64_t map_blank(uint64_t length, bool fault_in_now = true);

  // Unmaps [position, position + length) (a place given out before), leaving
  // it reserved and unreadable. Used for files that were not kept.
  void unmap(uint64_t position, uint64_t length);

  // Faults the pages of [position, position + length) in ahead of reading.
  // Must be called before a mapped place is first read, in order (on
  // Windows that is when its bytes are read from the file); a part that
  // cannot be read counts as lost pages (mapping_guard.h) and reads as
  // zeros.
  void populate(uint64_t position, uint64_t length);

  // The bytes a place of `length` bytes takes: its pages and the zero page
  // after them.
  static uint64_t span_of(uint64_t length);
  // Faults in, for writing, [position, position + length) of a place given
  // out and not yet unmapped, from any thread, changing no byte.
  void fault_in(uint64_t position, uint64_t length) const;
  // Puts `copy`, an anonymous mapping of span_of(length) bytes holding the
  // place's bytes, in place of the place at `position` (given out for
  // `length` bytes): the mapping is moved there, read-only, in one step, so
  // a reader sees the same bytes at the same addresses throughout. `copy`
  // is gone afterwards. False (and `copy` untouched) if it cannot be moved.
  bool replace(uint64_t position, uint64_t length, char* copy);
  // The same with `file`, a file of span_of(length) bytes holding the
  // place's bytes that nobody can change (a sealed memory file): mapped
  // read-only over the place in one step.
  bool map_over(uint64_t position, uint64_t length, const File& file);

  const char* data() const { return base_; }
  char* writable(uint64_t position) { return base_ + position; }

 private:
  uint64_t place(uint64_t length);
  void release();

  char* base_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t used_ = 0;
  // Windows: a mapped place still being filled from its file, in order.
  struct Filling {
    uint64_t position;  // the place
    uint64_t length;    // the file's bytes
    uint64_t filled;    // bytes read so far
    File file;
  };
  std::vector<Filling> filling_;
};

}  // namespace tovix::platform
