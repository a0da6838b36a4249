// Mapping and checking knowledge files piece by piece (see piece_reader.h).
#include "knowledge/piece_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "knowledge/block_cutter.h"
#include "text/utf8.h"

namespace tovix {

PieceReader::PieceReader(std::vector<std::filesystem::path> files, platform::FileRegion& region,
                         std::function<bool()> spare_time_work)
    : files_(std::move(files)), region_(region), spare_time_work_(std::move(spare_time_work)) {
  // A file leaves at most two places unused (mapped, then read again): with
  // room for them all, marking one unused never needs memory.
  unused_.reserve(2 * files_.size());
}

PieceReader::PieceReader(MadeFiles& made, platform::FileRegion& region,
                         std::function<bool()> spare_time_work)
    : made_(&made), region_(region), spare_time_work_(std::move(spare_time_work)) {
  unused_.reserve(2 * made.files().size());
}

void PieceReader::begin() {
  MutexLock lock(mutex_);
  taking_ = true;
}

void PieceReader::stop() {
  MutexLock lock(mutex_);
  stop_ = true;
  changed_.notify_all();
}

bool PieceReader::next(Piece& piece) {
  MutexLock lock(mutex_);
  while (ready_.empty() && !done_) changed_.wait(mutex_);
  if (ready_.empty()) return false;
  piece = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return true;
}

bool PieceReader::try_next(Piece& piece) {
  MutexLock lock(mutex_);
  if (ready_.empty()) return false;
  piece = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return true;
}

bool PieceReader::finished() {
  MutexLock lock(mutex_);
  return ready_.empty() && done_;
}

void PieceReader::recycle(Piece& piece) {
  MutexLock lock(mutex_);
  // A few kept are enough: as many as there are pieces in flight.
  if (piece.feeds.capacity() != 0 && spare_feeds_.size() < kInFlight + 2)
    spare_feeds_.push_back(std::move(piece.feeds));
  if (piece.blocks.capacity() != 0 && spare_blocks_.size() < kInFlight + 2)
    spare_blocks_.push_back(std::move(piece.blocks));
}

bool PieceReader::fault_place_ahead() {
  if (made_) return made_->make_ahead(false);
  // Places stay as they are while the reader runs (unused ones are unmapped
  // after it), so work claimed just before the reader moved on is still
  // safe to do.
  return region_.populate_ahead();
}

namespace {

// The last of `kept` (its owner's lock held), emptied; or a new array.
template <typename T>
MappedArray<T> take_emptied(std::vector<MappedArray<T>>& kept) {
  MappedArray<T> array;
  if (!kept.empty()) {
    array = std::move(kept.back());
    kept.pop_back();
  }
  array.set_size(0);
  return array;
}

}  // namespace

MappedArray<uint32_t> PieceReader::spare_feeds() {
  MutexLock lock(mutex_);
  return take_emptied(spare_feeds_);
}

MappedArray<uint64_t> PieceReader::spare_blocks() {
  MutexLock lock(mutex_);
  return take_emptied(spare_blocks_);
}

void PieceReader::cut_ahead(Piece& piece) {
  piece.blocks = spare_blocks();
  try {
    append_cut_blocks(std::string_view(region_.data() + piece.position, piece.length),
                      std::span<const uint32_t>(piece.feeds.data(), piece.feeds.size()),
                      piece.blocks);
    piece.blocks_cut = true;
  } catch (const std::bad_alloc&) {
    piece.blocks.set_size(0);  // the taker cuts it
  }
}

void PieceReader::emit(Piece piece) {
  auto behind = [&] {
    MutexLock lock(mutex_);
    return ready_.size() >= kInFlight && taking_ && !stop_;
  };
  // The taking side has pieces enough to go on with: do some of its work.
  if (piece.feeds_found && !piece.failed && !piece.restart && behind()) cut_ahead(piece);
  // Files being made: the next stretches, while the taking side is busy.
  if (made_)
    while (behind() && made_->make_ahead(true)) {
    }
  if (spare_time_work_)
    while (behind() && spare_time_work_()) {
    }
  MutexLock lock(mutex_);
  while (ready_.size() >= kInFlight && taking_ && !stop_) changed_.wait(mutex_);
  ready_.push_back(std::move(piece));
  ++handed_;
  changed_.notify_all();
}

void PieceReader::run() {
  // However run() ends, the taking side learns that nothing more comes.
  struct Done {
    PieceReader& reader;
    ~Done() {
      MutexLock lock(reader.mutex_);
      reader.done_ = true;
      reader.changed_.notify_all();
    }
  } done{*this};
  for (size_t i = 0; i < file_count(); ++i) {
    {
      MutexLock lock(mutex_);
      if (stop_) break;
    }
    handed_ = 0;
    placed_ = false;
    try {
      read_file(i);
    } catch (const std::exception&) {
      give_up(i);
    }
  }
}

void PieceReader::give_up(size_t index) {
  if (placed_) drop_place(place_at_, place_length_, mapped_);
  Piece failed;
  failed.file = index;
  failed.failed = failed.last = true;
  // Pieces of it were handed over: a restart undoes them.
  failed.first = handed_ == 0;
  failed.restart = handed_ != 0;
  emit(std::move(failed));
}

void PieceReader::drop_place(uint64_t at, uint64_t length, bool mapped) {
  if (mapped) region_.let_go(at);
  unused_.emplace_back(at, length);
  placed_ = false;
}

namespace {

// What checking a piece found.
enum class Check { kClean, kHasCr, kInvalid };

// Checks `text` as UTF-8 and, if `look_for_cr`, for CRs, and appends the
// positions of its LF bytes to `feeds` (unless it is null). Works through
// the text in stretches that stay in the cache for both checks, each ending
// before a byte that is not a continuation byte: no character is split, so
// the stretches are valid exactly when the whole is.
Check check_piece(std::string_view text, bool look_for_cr, MappedArray<uint32_t>* feeds,
                  bool known_valid = false) {
  constexpr size_t kStretch = size_t{256} << 10;
  size_t done = 0;
  while (!text.empty()) {
    size_t n = std::min(kStretch, text.size());
    for (int back = 0;
         back < 3 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80;
         ++back)
      --n;
    std::string_view stretch = text.substr(0, n);
    const bool has_cr = feeds != nullptr
                            ? append_line_feeds(stretch, static_cast<uint32_t>(done), *feeds)
                            : look_for_cr && std::memchr(stretch.data(), '\r', n) != nullptr;
    if (look_for_cr && has_cr) return Check::kHasCr;
    if (!known_valid && !is_valid_utf8(stretch)) return Check::kInvalid;
    text.remove_prefix(n);
    done += n;
  }
  return Check::kClean;
}

}  // namespace

void PieceReader::make_file(size_t index) {
  const MadeFiles::File& made = made_->files()[index];
  const uint64_t length = made.size;
  uint64_t at = 0;
  try {
    at = region_.map_blank(length, /*fault_in_now=*/false);
  } catch (const std::exception&) {
    Piece failed;
    failed.file = index;
    failed.first = failed.last = failed.failed = true;
    emit(std::move(failed));
    return;
  }
  place_at_ = at, place_length_ = length, placed_ = true, mapped_ = false;
  made_upto_ = 0;
  char* bytes = region_.writable(at);
  if (made.clean) {
    emit_pieces(index, at, length, false, true);
    return;
  }
  // Bytes that may hold CRs or fail to decode are made whole first and then
  // treated as a file read from disk.
  made_->make_until(index, bytes, length);
  const uint64_t written = copy_with_lf_line_ends(bytes, std::string_view(bytes, length));
  std::memset(bytes + written, 0, length - written);
  emit_pieces(index, at, written, false);
}

void PieceReader::read_file(size_t index) {
  if (made_) {
    make_file(index);
    return;
  }
  // Opening never waits (a FIFO named *.txt), and the file is closed
  // however this ends (the region keeps what it needs of it).
  const platform::File file = platform::File::open_for_reading(files_[index]);
  const std::optional<uint64_t> size = file.regular_file_size();
  Piece failed;
  failed.file = index;
  failed.first = failed.last = failed.failed = true;
  if (!size) {
    // Not opened, or not a regular file: handed over as failed, so that
    // the taking side knows it was passed over.
    emit(std::move(failed));
    return;
  }
  const uint64_t length = *size;
  uint64_t at = 0;
  // Small files are read rather than placed (see FileRegion::kPlaceFilesFrom).
  if (length >= platform::FileRegion::kPlaceFilesFrom) {
    // The region keeps the file's bytes as they are read (file_region.h);
    // a file it cannot keep so is read, as below.
    if (const std::optional<uint64_t> placed = region_.place_file(file, length)) {
      at = *placed;
      place_at_ = at, place_length_ = length, placed_ = true, mapped_ = true;
      if (emit_pieces(index, at, length, true)) return;
      // The file has CRs: read it into a writable place, as below.
      drop_place(at, length, true);
    }
  }
  // Read into a writable place, with line ends turned into LF: that only
  // shortens the text and keeps every block.
  try {
    at = region_.map_blank(length);
  } catch (const std::exception&) {
    emit(std::move(failed));
    return;
  }
  place_at_ = at, place_length_ = length, placed_ = true, mapped_ = false;
  char* bytes = region_.writable(at);
  if (!file.read_at(0, bytes, length)) {
    drop_place(at, length, false);
    emit(std::move(failed));
    return;
  }
  uint64_t written = copy_with_lf_line_ends(bytes, std::string_view(bytes, length));
  std::memset(bytes + written, 0, length - written);
  emit_pieces(index, at, written, false);
}

bool PieceReader::emit_pieces(size_t index, uint64_t at, uint64_t length, bool mapped, bool made) {
  const bool check_cr = mapped;
  // Readies [from, from + n) of the place for reading.
  auto ready = [&](uint64_t from, uint64_t n) {
    if (!made) {
      region_.populate(at + from, n);
    } else if (made_upto_ < from + n) {
      made_upto_ = made_->make_until(index, region_.writable(at), from + n);
    }
  };
  const size_t lost_before = region_.lost_pages();
  const char* base = region_.data();
  uint64_t done = 0;
  bool first = true;
  for (;;) {
    Piece piece;
    piece.file = index;
    piece.first = first;
    uint64_t rest = length - done;
    uint64_t take = rest;
    if (rest > kPieceBytes) {
      // Cut inside a separator near the piece size; one block longer than
      // that makes a longer piece.
      uint64_t window = kPieceBytes;
      for (;;) {
        ready(done, window);
        take = find_split_point(std::string_view(base + at + done, window));
        if (take != 0 || window == rest) break;
        window = std::min(rest, window * 2);
      }
      if (take == 0) take = rest;
    } else {
      ready(done, rest);
    }
    // The line feeds are found in the same pass, for the loader to cut with.
    piece.feeds_found = take <= UINT32_MAX;
    if (piece.feeds_found) piece.feeds = spare_feeds();
    Check check = check_piece(std::string_view(base + at + done, take), check_cr,
                              piece.feeds_found ? &piece.feeds : nullptr, made);
    if (check == Check::kHasCr) {
      if (!first) {
        piece.restart = true;
        emit(std::move(piece));
      }
      return false;
    }
    // A placed file keeps its bytes, but a page the disk could not give is
    // lost all the same (it reads as zeros, see file_region.h): the file
    // cannot be read whole, so it is skipped.
    const bool lost = mapped && region_.lost_pages() != lost_before;
    if (check == Check::kClean && lost) check = Check::kInvalid;
    if (check == Check::kInvalid) {
      drop_place(place_at_, place_length_, mapped);
      piece.failed = piece.last = true;
      piece.not_utf8 = !lost;
      emit(std::move(piece));
      return true;
    }
    piece.position = at + done;
    piece.length = take;
    done += take;
    piece.last = done == length;
    if (piece.last) placed_ = false;  // kept: no longer the reader's to give up
    const bool last = piece.last;
    emit(std::move(piece));
    if (last) return true;
    first = false;
  }
}

}  // namespace tovix
