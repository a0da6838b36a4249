// A package's knowledge files, made in memory for the loader: each frame
// decompressed (its coding undone) straight into the loader's place for the
// file, as the loader asks for it, so that decompressing, cutting and
// recording overlap on the two loading threads and nothing is written to
// disk (see knowledge/made_files.h).
//
// The loader's reader thread asks for a file's frames in order
// (make_until), and makes the next ones ahead while the loader is busy with
// what it was given; the other loading thread, when it waits for the
// reader, claims the next frame nobody has begun too (make_ahead). Frames are claimed in
// order, so the reader only ever waits for a frame the other thread is
// making. A frame that does not decompress intact (cut short, corrupt) fails
// its file and every file after it; failure() then says why, and the
// program must not go on with the package.
#pragma once

#include <absl/base/thread_annotations.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "knowledge/made_files.h"
#include "package/package_reader.h"
#include "package/payload_read_ahead.h"

namespace tovix::package {

class PackedKnowledge final : public MadeFiles {
 public:
  // The knowledge entries of `package`, which must outlive this, in the
  // order they were packed (the folder's walk order).
  explicit PackedKnowledge(const PackageFile& package);

  ~PackedKnowledge() override;

  // Starts reading the knowledge's frames from the disk ahead of their
  // decompression (see payload_read_ahead.h), for a start from a cold disk.
  // Call before loading begins. Throws std::system_error when no thread can
  // be started.
  void read_ahead();

  const std::vector<File>& files() const override { return files_; }
  uint64_t make_until(size_t index, char* out, uint64_t upto) override;
  bool make_ahead(bool reader) override;
  std::string failure() const override;

 private:
  enum class State : uint8_t { kWaiting, kMaking, kMade, kFailed };
  // Makes frame `frame` of file `file` into `out` (the file's place) with
  // `decompressor`; false, with the failure kept, if it cannot be made.
  bool make_frame(size_t file, size_t frame, char* out, FrameDecompressor& decompressor);

  const PackageFile& package_;
  std::vector<File> files_;
  std::vector<const Entry*> entries_;
  std::vector<std::vector<uint64_t>> frame_offsets_;  // of each frame in its file
  FrameDecompressor mine_{package_};                  // the reader's
  FrameDecompressor ahead_{package_};                 // the other thread's
  std::unique_ptr<PayloadReadAhead> read_ahead_;      // set before loading begins
  // The reader's progress through its file.
  size_t made_frames_ = 0;
  uint64_t made_bytes_ = 0;

  mutable Mutex mutex_;
  std::condition_variable_any changed_;
  size_t current_ ABSL_GUARDED_BY(mutex_) = SIZE_MAX;  // the file being made
  char* out_ ABSL_GUARDED_BY(mutex_) = nullptr;        // its place
  std::vector<State> states_ ABSL_GUARDED_BY(mutex_);  // of its frames
  size_t unclaimed_ ABSL_GUARDED_BY(mutex_) = 0;       // its first frame nobody has begun
  std::string failure_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace tovix::package
