// Mapping knowledge files piece by piece on a background thread (see piece_reader.h).
#include "knowledge/piece_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "knowledge/block_cutter.h"
#include "knowledge/mapping_guard.h"
#include "text/utf8.h"

namespace tovix {

PieceReader::PieceReader(std::vector<std::filesystem::path> files, FileRegion& region,
                         std::function<void()> before_each_piece)
    : files_(std::move(files)), region_(region), before_each_piece_(std::move(before_each_piece)) {
  thread_ = std::thread([this] { run(); });
}

PieceReader::~PieceReader() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  finish();
}

void PieceReader::finish() {
  if (thread_.joinable()) thread_.join();
}

bool PieceReader::next(Piece& piece) {
  MutexLock lock(mutex_);
  while (ready_.empty() && !done_) changed_.wait(mutex_);
  if (ready_.empty()) return false;
  piece = ready_.front();
  ready_.pop_front();
  changed_.notify_all();
  return true;
}

bool PieceReader::try_next(Piece& piece) {
  MutexLock lock(mutex_);
  if (ready_.empty()) return false;
  piece = ready_.front();
  ready_.pop_front();
  changed_.notify_all();
  return true;
}

bool PieceReader::finished() {
  MutexLock lock(mutex_);
  return ready_.empty() && done_;
}

void PieceReader::emit(const Piece& piece) {
  MutexLock lock(mutex_);
  while (ready_.size() >= kInFlight && !stop_) changed_.wait(mutex_);
  ready_.push_back(piece);
  changed_.notify_all();
}

void PieceReader::run() {
  for (size_t i = 0; i < files_.size(); ++i) {
    {
      MutexLock lock(mutex_);
      if (stop_) break;
    }
    read_file(i);
  }
  MutexLock lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

namespace {

// Reads all `length` bytes of `fd` into `out`; false on a read error or a
// file that ended early.
bool read_all(int fd, char* out, uint64_t length) {
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, out + done, length - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// What checking a piece found.
enum class Check { kClean, kHasCr, kInvalid };

// Checks `text` as UTF-8 and, if `look_for_cr`, for CRs. Works through the
// text in stretches that stay in the cache for both checks, each ending
// before a byte that is not a continuation byte: no character is split, so
// the stretches are valid exactly when the whole is.
Check check_piece(std::string_view text, bool look_for_cr) {
  constexpr size_t kStretch = size_t{256} << 10;
  while (!text.empty()) {
    size_t n = std::min(kStretch, text.size());
    for (int back = 0; back < 3 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
    std::string_view stretch = text.substr(0, n);
    if (look_for_cr && std::memchr(stretch.data(), '\r', stretch.size()) != nullptr) return Check::kHasCr;
    if (!is_valid_utf8(stretch)) return Check::kInvalid;
    text.remove_prefix(n);
  }
  return Check::kClean;
}

}  // namespace

void PieceReader::read_file(size_t index) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = open(files_[index].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  Piece failed;
  failed.file = index;
  failed.first = failed.last = failed.failed = true;
  uint64_t at = 0;
  // Small files are read rather than mapped: their places then join into one
  // mapping of the region, where each mapped file takes a mapping of its
  // own and a process may hold only so many (65,530 by default).
  bool mapped = false;
  if (length >= kMapFrom) {
    try {
      at = region_.map_file(fd, length);
      mapped = true;
    } catch (const std::exception&) {
      // A file system that cannot map files: read it, as below.
    }
  }
  if (mapped) {
    if (emit_pieces(index, at, length, fd)) {
      close(fd);
      return;
    }
    // The file has CRs: read it into a writable place, as below.
    unused_.emplace_back(at, length);
  }
  // Read into a writable place, with line ends turned into LF: that only
  // shortens the text and keeps every block.
  try {
    at = region_.map_blank(length);
  } catch (const std::exception&) {
    close(fd);
    emit(failed);
    return;
  }
  char* bytes = region_.writable(at);
  bool read_ok = read_all(fd, bytes, length);
  close(fd);
  if (!read_ok) {
    unused_.emplace_back(at, length);
    emit(failed);
    return;
  }
  uint64_t written = copy_with_lf_line_ends(bytes, std::string_view(bytes, length));
  std::memset(bytes + written, 0, length - written);
  emit_pieces(index, at, written, -1);
}

bool PieceReader::emit_pieces(size_t index, uint64_t at, uint64_t length, int mapped_fd) {
  const bool check_cr = mapped_fd >= 0;
  const size_t lost_before = replaced_pages();
  const char* base = region_.data();
  uint64_t done = 0;
  bool first = true;
  for (;;) {
    if (before_each_piece_) before_each_piece_();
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
        region_.populate(at + done, window);
        take = find_split_point(std::string_view(base + at + done, window));
        if (take != 0 || window == rest) break;
        window = std::min(rest, window * 2);
      }
      if (take == 0) take = rest;
    } else {
      region_.populate(at + done, rest);
    }
    Check check = check_piece(std::string_view(base + at + done, take), check_cr);
    if (check == Check::kHasCr) {
      if (!first) {
        piece.restart = true;
        emit(piece);
      }
      return false;
    }
    // A mapped file cut short while it was read, or with pages the disk
    // could not give, has lost pages (they read as zeros, see
    // mapping_guard.h): it cannot be read whole, so it is skipped.
    struct stat st;
    if (check == Check::kClean && mapped_fd >= 0 &&
        (replaced_pages() != lost_before ||
         (done + take == length && (fstat(mapped_fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < length))))
      check = Check::kInvalid;
    if (check == Check::kInvalid) {
      unused_.emplace_back(at, length);
      piece.failed = piece.last = true;
      emit(piece);
      return true;
    }
    piece.position = at + done;
    piece.length = take;
    done += take;
    piece.last = done == length;
    emit(piece);
    if (piece.last) return true;
    first = false;
  }
}

}  // namespace tovix
