// PieceReader: reads knowledge files on a thread of its own and hands them
// over in order, in pieces that each hold whole blocks, already checked as
// UTF-8, so that reading and checking overlap with cutting and storing.
//
// A piece ends at a point inside a separator (see find_split_point), so
// cutting pieces one by one gives the blocks of the whole file. The bytes
// after the cut are carried into the next piece of the same file. A file
// that is not a regular file after following links (a FIFO, socket or device
// named *.txt) is never read: opening it could block forever or never end.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "knowledge/mapped_array.h"

namespace tovix {

struct Piece {
  size_t file = 0;        // index into the file list
  bool first = false;     // the file's first piece
  bool last = false;      // the file's last piece (nothing follows)
  bool failed = false;    // the file cannot be read or decoded: undo it whole
  MappedArray<char> bytes;
  size_t length = 0;      // valid UTF-8 bytes[0, length)
};

class PieceReader {
 public:
  // `before_each_read`, if given, runs on the reader thread before each read.
  explicit PieceReader(std::vector<std::filesystem::path> files,
                       std::function<void()> before_each_read = nullptr);
  ~PieceReader();
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // The next piece in order; false when every file has been handed over.
  bool next(Piece& piece);
  // Gives a piece's buffer back for reuse.
  void recycle(Piece&& piece);

 private:
  void run();
  void read_file(size_t index);
  void emit(Piece&& piece);
  MappedArray<char> take_buffer();

  static constexpr size_t kPieceBytes = size_t{16} << 20;
  static constexpr size_t kInFlight = 2;

  std::vector<std::filesystem::path> files_;
  std::function<void()> before_each_read_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> ready_;
  std::vector<MappedArray<char>> spare_;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tovix
