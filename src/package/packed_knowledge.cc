// Making a package's knowledge files in memory (see packed_knowledge.h).
#include "package/packed_knowledge.h"

#include <exception>

#include "platform/virtual_memory.h"

namespace tovix::package {

// Decompresses knowledge frames into the loader's memory, shared between two threads. make_until
// opens a file and walks its frames in order, making those it can claim and waiting for the
// others, while make_ahead claims the next free frame of that same file. Both run make_frame
// without holding the mutex; it takes the lock only to record the outcome and wake a waiter.
// Offsets are summed beforehand from uncompressed sizes, so frames of 100, 100 and 40 bytes go to
// 0, 100 and 200 in any order.
PackedKnowledge::PackedKnowledge(const PackageFile& package) : package_(package) {
  for (const Entry& e : package.entries()) {
    if (e.section != Section::kKnowledge) continue;
    files_.push_back({e.path, e.size, e.clean});
    entries_.push_back(&e);
    std::vector<uint64_t>& offsets = frame_offsets_.emplace_back();
    uint64_t at = 0;
    for (const Frame& f : e.frames) {
      offsets.push_back(at);
      at += f.size;
    }
  }
}

PackedKnowledge::~PackedKnowledge() = default;

void PackedKnowledge::read_ahead() {
  if (!read_ahead_) read_ahead_ = std::make_unique<PayloadReadAhead>(package_);
}

bool PackedKnowledge::make_frame(size_t file, size_t frame, char* out,
                                 FrameDecompressor& decompressor) {
  const Entry& entry = *entries_[file];
  const Frame& f = entry.frames[frame];
  char* at = out + frame_offsets_[file][frame];
  if (read_ahead_) read_ahead_->reached(f.offset + f.stored_size);
  std::string failed;
  try {
    // Fresh memory, faulted in at once rather than page by page as written.
    platform::populate_for_writing(at, f.size);
    decompressor.decompress(entry, f, at);
  } catch (const std::exception& e) {
    // Kept rather than passed on, so that the frame is still marked failed below and a reader
    // waiting for it wakes up.
    failed = e.what();
  }
  MutexLock lock(mutex_);
  if (!failed.empty() && failure_.empty()) failure_ = failed;
  // The reader may have given the file up meanwhile (an earlier frame
  // failed): then nobody waits for this frame.
  if (current_ == file) states_[frame] = failed.empty() ? State::kMade : State::kFailed;
  changed_.notify_all();
  return failed.empty();
}

uint64_t PackedKnowledge::make_until(size_t index, char* out, uint64_t upto) {
  const size_t frames = entries_[index]->frames.size();
  {
    MutexLock lock(mutex_);
    if (!failure_.empty()) throw PackageError(failure_);
    if (current_ != index) {
      current_ = index;
      out_ = out;
      states_.assign(frames, State::kWaiting);
      unclaimed_ = 0;
      made_frames_ = 0;
      made_bytes_ = 0;
    }
  }
  // Stops only at whole frames: with frames of 100, 100 and 40 bytes, an `upto` of 150 returns
  // 200. Later calls for the same file go on from there.
  while (made_bytes_ < upto && made_frames_ < frames) {
    const size_t k = made_frames_;
    bool mine = false;
    {
      MutexLock lock(mutex_);
      // If unclaimed_ is already past k, make_ahead took this frame, and the wait below covers it.
      if (unclaimed_ <= k) {
        unclaimed_ = k + 1;
        states_[k] = State::kMaking;
        mine = true;
      }
    }
    if (mine) make_frame(index, k, out, mine_);
    MutexLock lock(mutex_);
    while (states_[k] == State::kMaking) changed_.wait(mutex_);
    if (states_[k] == State::kFailed) throw PackageError(failure_);
    made_bytes_ += entries_[index]->frames[k].size;
    ++made_frames_;
  }
  return made_bytes_;
}

bool PackedKnowledge::make_ahead(bool reader) {
  size_t file, frame;
  char* out;
  {
    MutexLock lock(mutex_);
    if (current_ == SIZE_MAX || !failure_.empty() || unclaimed_ >= states_.size()) return false;
    // Copied under the lock, because make_until may move on to another file once it is released.
    file = current_;
    frame = unclaimed_++;
    out = out_;
    states_[frame] = State::kMaking;
  }
  make_frame(file, frame, out, reader ? mine_ : ahead_);
  return true;
}

std::string PackedKnowledge::failure() const {
  MutexLock lock(mutex_);
  return failure_;
}

}  // namespace tovix::package
