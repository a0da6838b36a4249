// PieceReader: maps knowledge files into a FileRegion and hands them over in
// order, in pieces that each hold whole blocks, already checked as UTF-8 and
// with their line feeds found. run() maps and checks on one thread while the
// loader takes the pieces on the other (run_in_parallel), so that mapping
// and checking overlap with cutting and recording. While the taking side is
// behind (pieces wait for it), the reader also cuts the piece it is about
// to hand over into blocks, so that cutting is shared by both threads
// as each has time.
//
// A piece ends at a point inside a separator (see find_split_point), so
// cutting pieces one by one gives the blocks of the whole file. Files of
// FileRegion::kPlaceFilesFrom bytes or more are placed in the region, whose
// bytes then stay as they were when the file was opened (file_region.h).
// Smaller files, files that cannot be placed, and any file with a CR in it
// are read into a writable place of their own (line ends turned into LF).
// If a placed file's CR only shows up after some of its pieces were handed
// over, a `restart` piece tells the loader to undo the file, and the file
// comes again from its first piece. A
// file that is not a regular file after following links (a FIFO, socket or
// device named *.txt) is never opened for reading: that could block forever
// or never end.
//
// Files made in memory (made_files.h, a package's knowledge) are placed like
// read files, and their pieces handed over as their bytes are made; the
// taking side makes stretches ahead while it waits (make_ahead). Bytes
// known to be clean are not checked again: only their line feeds are found.
#pragma once

#include <absl/base/thread_annotations.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/mapped_array.h"
#include "base/mutex.h"
#include "knowledge/made_files.h"
#include "platform/file_region.h"

namespace tovix {

struct Piece {
  size_t file = 0;        // index into the file list
  bool first = false;     // the file's first piece
  bool last = false;      // the file's last piece (nothing follows)
  bool failed = false;    // the file cannot be read or decoded: undo it whole
  bool not_utf8 = false;  // (failed) because a byte is not UTF-8
  bool restart = false;   // undo the file: it comes again, rewritten
  uint64_t position = 0;  // region bytes [position, position + length)
  uint64_t length = 0;    // are valid UTF-8 without CR
  // The positions of the piece's LF bytes, relative to `position`, found
  // while it was checked (see append_line_feeds), unless `feeds_found` is
  // false (a piece of 4 GB or more).
  bool feeds_found = false;
  MappedArray<uint32_t> feeds;
  // The piece's blocks, when the reader has cut it already (see
  // append_cut_blocks); else the taker cuts it. Give the arrays back with
  // recycle().
  bool blocks_cut = false;
  MappedArray<uint64_t> blocks;
};

class PieceReader {
 public:
  // Places `files` in `region`, which must have room for them all (see
  // FileRegion::reserve); the region belongs to this reader until run() returns. `spare_time_work`,
  // if given, runs on the reader's thread while the taking side is behind, again and again until it
  // returns false (nothing left to do) or the taking side catches up.
  PieceReader(std::vector<std::filesystem::path> files, platform::FileRegion& region,
              std::function<bool()> spare_time_work = nullptr);
  // The same for the files of `made`, which must outlive the reader.
  PieceReader(MadeFiles& made, platform::FileRegion& region,
              std::function<bool()> spare_time_work = nullptr);
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // Reads every file and hands its pieces over; returns when all are handed
  // over or stop() was called. A file that fails, lack of memory included,
  // is handed over as failed; an exception leaves only when not even that
  // can be done, and every file is handed over (finished() turns true)
  // either way.
  void run();

  // The taking side: begin() once it takes pieces (from then on the reader
  // keeps only a few pieces ahead of it: until then, nothing waits for it,
  // so run() may also run to its end before anything is taken), stop() when
  // it gives up (the reader then ends soon).
  void begin();
  void stop();
  // The next piece in order; false when every file has been handed over.
  bool next(Piece& piece);
  // The next piece if one is ready now.
  bool try_next(Piece& piece);
  // True when every file has been handed over and taken.
  bool finished();
  // Gives a taken piece's line feeds and blocks back, for a later piece to
  // reuse.
  void recycle(Piece& piece);
  // Does a stretch of the reader's work ahead of it (readying the placed
  // file being read, FileRegion::populate_ahead, or making the made file
  // being read), for the taking side to call while it waits; false when
  // there is nothing to do.
  bool fault_place_ahead();
  // The places of the region given out but not kept (files that failed or
  // were placed again), as (position, length); final once run() returned.
  const std::vector<std::pair<uint64_t, uint64_t>>& unused() const { return unused_; }

 private:
  size_t file_count() const { return made_ ? made_->files().size() : files_.size(); }
  void read_file(size_t index);
  // read_file for a made file.
  void make_file(size_t index);
  // Hands out the pieces of the file placed at [at, at + length); false when
  // the file has to be placed again without CRs. `mapped`: the file was
  // placed by the region (it is then checked for CRs), not read. `made`: the file is
  // being made (its bytes are clean and made as the pieces need them).
  bool emit_pieces(size_t index, uint64_t at, uint64_t length, bool mapped, bool made = false);
  // Gives up the file being read after a failure (lack of memory): hands it
  // over as failed, undoing what was handed over of it.
  void give_up(size_t index);
  // Marks a place as not kept; a placed file is let go.
  void drop_place(uint64_t at, uint64_t length, bool mapped);
  void emit(Piece piece);
  // Cuts `piece` into its blocks, unless memory for them runs out.
  void cut_ahead(Piece& piece);
  // Places for a piece's line feeds and blocks, emptied.
  MappedArray<uint32_t> spare_feeds();
  MappedArray<uint64_t> spare_blocks();

  // Pieces of 2 MB: small enough that a piece the reader checked and cut is
  // still in the shared cache when the loader takes it.
  static constexpr uint64_t kPieceBytes = uint64_t{2} << 20;
  static constexpr size_t kInFlight = 4;

  std::vector<std::filesystem::path> files_;
  MadeFiles* made_ = nullptr;  // or the files are made
  uint64_t made_upto_ = 0;     // bytes of the file being made that are made
  platform::FileRegion& region_;
  std::function<bool()> spare_time_work_;
  std::vector<std::pair<uint64_t, uint64_t>> unused_;
  // The file being read, for give_up(): pieces handed over so far, and its
  // place while one is given out and not yet handed over whole.
  size_t handed_ = 0;
  bool placed_ = false, mapped_ = false;
  uint64_t place_at_ = 0, place_length_ = 0;
  // Shared by the reader and the taking side.
  Mutex mutex_;
  std::condition_variable_any changed_;              // signalled whenever a field below changes
  std::deque<Piece> ready_ ABSL_GUARDED_BY(mutex_);  // pieces handed over, not yet taken
  bool done_ ABSL_GUARDED_BY(mutex_) = false;        // every file has been handed over
  bool taking_ ABSL_GUARDED_BY(mutex_) = false;      // the taking side has begun
  bool stop_ ABSL_GUARDED_BY(mutex_) = false;        // the loader has given up: stop reading
  std::vector<MappedArray<uint32_t>> spare_feeds_ ABSL_GUARDED_BY(mutex_);
  std::vector<MappedArray<uint64_t>> spare_blocks_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace tovix
