// Reading knowledge files piece by piece on a background thread (see piece_reader.h).
#include "knowledge/piece_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "knowledge/block_cutter.h"
#include "text/utf8.h"

namespace tovix {

PieceReader::PieceReader(std::vector<std::filesystem::path> files,
                         std::function<void()> before_each_read)
    : files_(std::move(files)), before_each_read_(std::move(before_each_read)) {
  thread_ = std::thread([this] { run(); });
}

PieceReader::~PieceReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool PieceReader::next(Piece& piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !ready_.empty() || done_; });
  if (ready_.empty()) return false;
  piece = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return true;
}

void PieceReader::recycle(Piece&& piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.size() < kInFlight + 1) spare_.push_back(std::move(piece.bytes));
}

MappedArray<char> PieceReader::take_buffer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.empty()) return MappedArray<char>();
  MappedArray<char> b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

void PieceReader::emit(Piece&& piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return ready_.size() < kInFlight || stop_; });
  ready_.push_back(std::move(piece));
  changed_.notify_all();
}

void PieceReader::run() {
  for (size_t i = 0; i < files_.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
    }
    try {
      read_file(i);
    } catch (const std::exception&) {
      // Lack of memory for this file: it is skipped whole.
      Piece failed;
      failed.file = i;
      failed.first = failed.last = failed.failed = true;
      emit(std::move(failed));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

void PieceReader::read_file(size_t index) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = open(files_[index].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  // Small files are read in one piece; one byte more than expected shows EOF.
  size_t capacity = std::min<uint64_t>(kPieceBytes, static_cast<uint64_t>(st.st_size) + 1);
  MappedArray<char> buffer = take_buffer();
  buffer.reserve(capacity);
  size_t filled = 0;
  bool first = true;
  bool eof = false;
  for (;;) {
    bool read_error = false;
    if (before_each_read_) before_each_read_();
    while (!eof && filled < capacity) {
      ssize_t n = read(fd, buffer.data() + filled, capacity - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        read_error = true;
        break;
      }
      if (n == 0) eof = true;
      filled += static_cast<size_t>(n);
    }
    Piece piece;
    piece.file = index;
    piece.first = first;
    if (read_error) {
      piece.failed = piece.last = true;
      emit(std::move(piece));
      break;
    }
    std::string_view text(buffer.data(), filled);
    size_t cut = filled;
    if (!eof) {
      cut = find_split_point(text);
      if (cut == 0) {
        // One block longer than the buffer: read on with a bigger one.
        capacity *= 2;
        buffer.reserve(capacity);
        continue;
      }
    }
    if (!is_valid_utf8(text.substr(0, cut))) {
      piece.failed = piece.last = true;
      emit(std::move(piece));
      break;
    }
    // The bytes after the cut start the next piece, in a buffer of its own.
    MappedArray<char> next;
    if (!eof) {
      next = take_buffer();
      next.reserve(std::max(capacity, filled - cut));
      std::memcpy(next.data(), buffer.data() + cut, filled - cut);
    }
    piece.bytes = std::move(buffer);
    piece.length = cut;
    piece.last = eof;
    emit(std::move(piece));
    if (eof) break;
    buffer = std::move(next);
    filled -= cut;
    first = false;
  }
  close(fd);
}

}  // namespace tovix
