// Knowledge files whose bytes are made in memory as the loader reads them,
// rather than read from disk: a package's knowledge, decompressed straight
// into the loader's region (see package/packed_knowledge.h).
//
// The loader gives each file a writable place of its size and asks for its
// bytes in order, a stretch at a time (make_until), so that it cuts and
// records the first stretches while later ones are still being made. A
// second thread with nothing else to do may make stretches of the same file
// ahead of it (make_ahead), and so may the reader itself while the loader
// is busy with what it was given. Nothing is written to disk, and the bytes cost
// their memory once, in the loader's own region.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovix {

class MadeFiles {
 public:
  struct File {
    std::string name;  // relative to the knowledge folder, '/'-separated
    uint64_t size = 0;
    // Known to be valid UTF-8 without a CR (checked when the file was
    // packed, and guarded by checksums since): its bytes need no check, only
    // their line feeds found.
    bool clean = false;
  };

  virtual ~MadeFiles() = default;

  // The files in load order.
  virtual const std::vector<File>& files() const = 0;

  // Makes the bytes of file `index` into `out` (room for its size), in order,
  // until at least its first `upto` bytes (or all of it) are made, and returns
  // how many leading bytes are made. Each file is made into one `out` only,
  // from one thread; files are asked for in order. Throws when the bytes
  // cannot be made (damage): the file is then skipped, and every later call
  // throws too (see failure()).
  virtual uint64_t make_until(size_t index, char* out, uint64_t upto) = 0;

  // Makes a stretch of the file being made that nobody has begun; false
  // when there is none. `reader` tells the caller: true for the thread that
  // calls make_until (between its calls, when it has time), false for the
  // one other thread that may help. Never waits for the other thread.
  virtual bool make_ahead(bool reader) = 0;

  // What made a make_until call throw, or empty if nothing did.
  virtual std::string failure() const = 0;
};

}  // namespace tovix
