// Reading a package's knowledge from the disk ahead of its decompression.
//
// The loading threads read each frame when they come to decompress it, so
// from a cold disk they would wait for every frame in turn, and the disk
// would sit idle while they decompress. A PayloadReadAhead reads the stored
// bytes of the knowledge's frames, in the file's order, on a thread of its
// own that spends its time waiting for the disk, so that the system's file
// cache holds each frame by the time it is asked for and the disk reads
// without pause. It reads a few megabytes at a time and one read at a time,
// so that other reads (the program's own pages, the window's files) wait
// behind at most one of them; it skips what the loading threads have
// already reached, and stops when its reads come from the file cache (a
// start soon after another, where the system cannot tell beforehand).
// Nothing it reads is used: the loading threads read and check the frames
// as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "package/package_reader.h"

namespace tovix::package {

class PayloadReadAhead {
 public:
  // Starts reading the knowledge frames of `package`, which must outlive
  // this; with `stop_when_cached` false, to their end even when they come
  // from the file cache. Throws std::system_error when no thread can be
  // started.
  explicit PayloadReadAhead(const PackageFile& package, bool stop_when_cached = true);
  // Stops reading (after the read under way) and waits for the thread.
  ~PayloadReadAhead();
  PayloadReadAhead(const PayloadReadAhead&) = delete;
  PayloadReadAhead& operator=(const PayloadReadAhead&) = delete;

  // A loading thread has begun a frame whose stored bytes end at `end` (from
  // the payload's start), reading it whole: reading ahead goes on from there.
  void reached(uint64_t end) noexcept;
  // Bytes of the file read so far, and whether reading has ended (every
  // range read or skipped, the rest found in the file cache, a read failed,
  // or stopped); for tests.
  uint64_t bytes_read() const noexcept { return bytes_read_.load(std::memory_order_relaxed); }
  bool finished() const noexcept { return finished_.load(std::memory_order_acquire); }

  // The ranges of the file to read: the knowledge frames' stored bytes,
  // neighbours joined, in file order (offsets from the file's start).
  static std::vector<std::pair<uint64_t, uint64_t>> knowledge_ranges(const PackageFile& package);

 private:
  void run();
  void read_ranges();

  const PackageFile& package_;
  const bool stop_when_cached_;
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;  // [begin, end) in the file
  std::atomic<uint64_t> reached_{0};                   // in the file
  std::atomic<uint64_t> bytes_read_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace tovix::package
