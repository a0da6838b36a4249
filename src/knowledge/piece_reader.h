// PieceReader: maps knowledge files into a FileRegion on a thread of its own
// and hands them over in order, in pieces that each hold whole blocks,
// already checked as UTF-8, so that mapping and checking overlap with
// cutting and recording on the loading thread.
//
// A piece ends at a point inside a separator (see find_split_point), so
// cutting pieces one by one gives the blocks of the whole file. Files of
// 256 KB or more are mapped; smaller ones, and any file with a CR in it, are
// read into a writable place of their own with line ends turned into LF. If
// a mapped file's CR only shows up after some of its pieces were handed
// over, a `restart` piece tells the loader to undo the file, and the file
// comes again from its first piece. A file that is not a regular file
// after following links (a FIFO, socket or device named *.txt) is never
// opened for reading: that could block forever or never end.
#pragma once

#include <absl/base/thread_annotations.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "knowledge/file_region.h"

namespace tovix {

struct Piece {
  size_t file = 0;        // index into the file list
  bool first = false;     // the file's first piece
  bool last = false;      // the file's last piece (nothing follows)
  bool failed = false;    // the file cannot be read or decoded: undo it whole
  bool restart = false;   // undo the file: it comes again, rewritten
  uint64_t position = 0;  // region bytes [position, position + length)
  uint64_t length = 0;    // are valid UTF-8 without CR
};

class PieceReader {
 public:
  // Maps `files` into `region`, which must have room for them all (see
  // FileRegion::reserve); the region belongs to this reader until it ends.
  // `before_each_piece`, if given, runs on the reader thread before each
  // piece is prepared.
  PieceReader(std::vector<std::filesystem::path> files, FileRegion& region,
              std::function<void()> before_each_piece = nullptr);
  ~PieceReader();
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // The next piece in order; false when every file has been handed over.
  bool next(Piece& piece);
  // The next piece if one is ready now.
  bool try_next(Piece& piece);
  // True when every file has been handed over and taken.
  bool finished();
  // Waits for the reader to end; afterwards `unused()` is final.
  void finish();
  // The places of the region given out but not kept (files that failed or
  // were placed again), as (position, length).
  const std::vector<std::pair<uint64_t, uint64_t>>& unused() const { return unused_; }

 private:
  void run();
  void read_file(size_t index);
  // Hands out the pieces of the file placed at [at, at + length); false when
  // the file has to be placed again without CRs. `mapped_fd` is the file
  // when it is mapped (it is then checked for CRs and for being cut short),
  // else -1.
  bool emit_pieces(size_t index, uint64_t at, uint64_t length, int mapped_fd);
  void emit(const Piece& piece);

  static constexpr uint64_t kPieceBytes = uint64_t{4} << 20;
  static constexpr uint64_t kMapFrom = uint64_t{256} << 10;  // smaller files are read
  static constexpr size_t kInFlight = 4;

  std::vector<std::filesystem::path> files_;
  FileRegion& region_;
  std::function<void()> before_each_piece_;
  std::vector<std::pair<uint64_t, uint64_t>> unused_;
  // Shared by the reader thread and the loading thread.
  Mutex mutex_;
  std::condition_variable_any changed_;  // notified whenever a field below changes
  std::deque<Piece> ready_ ABSL_GUARDED_BY(mutex_);  // pieces handed over, not yet taken
  bool done_ ABSL_GUARDED_BY(mutex_) = false;         // every file has been handed over
  bool stop_ ABSL_GUARDED_BY(mutex_) = false;         // the loader has given up: stop reading
  std::thread thread_;
};

}  // namespace tovix
