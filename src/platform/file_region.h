// FileRegion: files placed one after another in a single range of address
// space, with the one promise the knowledge loader builds on: once readied
// for reading (populate), the bytes of a placed file stay exactly what they
// were, at the same addresses, until its place is let go or the region goes,
// whatever other programs then do to the file (write it in place, cut it
// short, rewrite, remove or replace it), and without holding those programs
// back for long. (Linux fixes the bytes when the file is placed; Windows
// when each part is readied, so a file written while it is being read may
// show parts of both.)
//
// Places follow each other in the order they are handed out, so positions
// in the region grow in reading order. Each place is followed by a page that
// reads as zeros. The region never moves, even when the FileRegion object
// does. A place is either a file's (place_file: read-only, its bytes the
// file's) or blank (map_blank: writable zeros, for bytes the caller reads or
// makes itself).
//
// How each system keeps the promise is its own affair (file_region_linux.cc,
// file_region_windows.cc); the caller only readies a file's bytes in order
// before it reads them (populate) and learns of bytes that could not be had
// (lost_pages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/file.h"

namespace tovix::platform {

class FileRegion {
 public:
  // Files smaller than this cost less read into a blank place than placed
  // (a placed file may take a mapping of its own, and a process holds only
  // so many).
  static constexpr uint64_t kPlaceFilesFrom = uint64_t{256} << 10;

  FileRegion();
  ~FileRegion();
  FileRegion(const FileRegion&) = delete;
  FileRegion& operator=(const FileRegion&) = delete;
  FileRegion(FileRegion&& other) noexcept;
  FileRegion& operator=(FileRegion&& other) noexcept;

  // Reserves address space for places of `bytes` bytes in all (files are
  // placed on page or huge-page boundaries: leave room for that).
  // Throws std::bad_alloc when there is no such address space.
  void reserve(uint64_t bytes);

  // Places the first `length` bytes of open file `file` (its regular size)
  // read-only at the next free position and returns it; once readied, the
  // place keeps those bytes (see above). Nullopt when the bytes cannot be
  // kept so (the reservation is full, the file system cannot give them):
  // nothing is placed then, and the caller reads the file into a blank place
  // instead. `file` may be closed once this returns.
  std::optional<uint64_t> place_file(const File& file, uint64_t length);
  // A writable place of `length` zero bytes at the next free position. A
  // large place is faulted in whole at once (fresh memory filled page by
  // page costs far more), unless `fault_in_now` is false: then whoever
  // fills it faults it in a stretch at a time (fault_in), ahead of writing.
  // Throws std::bad_alloc when the reservation is full or memory lacks.
  uint64_t map_blank(uint64_t length, bool fault_in_now = true);

  // Readies [position, position + length) of a place for reading. Must be
  // called before the bytes of a placed file are first read, in order. A
  // part that cannot be had (a page the disk cannot give) reads as zeros and
  // counts in lost_pages().
  void populate(uint64_t position, uint64_t length);
  // From any thread with time, while the file placed last is being read:
  // does a stretch of the work that readying its bytes will need, so that
  // populate() then waits less. False when there is none left.
  bool populate_ahead();
  // How many pages of placed files could not be had so far; a reader
  // compares it before and after reading a file to learn whether it read
  // whole.
  size_t lost_pages() const;

  // Lets go of the file placed at `position`: it is not kept after all, and
  // its place must not be read again. Its place stays reserved until
  // unmap().
  void let_go(uint64_t position) noexcept;
  // Unmaps [position, position + length) (a place given out before), leaving
  // it reserved and unreadable. Used for places that were not kept.
  void unmap(uint64_t position, uint64_t length);

  // Faults in, for writing, [position, position + length) of a blank place
  // given out and not yet unmapped, from any thread, changing no byte (for
  // whoever fills a place made with fault_in_now false).
  void fault_in(uint64_t position, uint64_t length) const;

  // Placed files whose bytes are kept as the file's own pages (the others
  // are copies of their own); and placed files copied since, because
  // another program was about to change them.
  size_t held_files() const;
  size_t copied_files() const;

  // The bytes a place of `length` bytes takes: its pages and the zero page
  // after them.
  static uint64_t span_of(uint64_t length);

  const char* data() const { return base_; }
  char* writable(uint64_t position) { return base_ + position; }

 private:
  // What each system keeps beside the range, and how it goes
  // (file_region_linux.cc, file_region_windows.cc).
  struct State;
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };

  uint64_t place(uint64_t length);
  void release();

  char* base_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t used_ = 0;
  std::unique_ptr<State, StateDeleter> state_;
};

}  // namespace tovix::platform
