// Files read by the loader, and the few facts about paths it needs.
//
// A File owns one open handle of the system (on Linux a file descriptor) and
// closes it when it goes. Files are opened for
// reading only and never block: opening a FIFO named *.txt does not wait
// for a writer (and reading it is refused, since it is not a regular file).
// On Windows others may go on writing, renaming and deleting the file while
// it is open (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), so an
// editor that saves a knowledge file is never refused; paths are passed to
// the system in their long form (\\?\...), so their length is not limited
// to MAX_PATH, and a path written the Linux way (/tmp/x, as scripts under
// Wine do) is taken on the current drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace tovix::platform {

class File {
 public:
  File() = default;
  ~File() { close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }

  // Opens `path` for reading (links followed); a File that is not open()
  // when that fails (last_system_error() says why).
  static File open_for_reading(const std::filesystem::path& path) noexcept;
  // Makes `path` anew (emptied if it exists), for writing, with the mode
  // rwxr-xr-x when `executable`, else rw-r--r-- (Linux).
  static File create_for_writing(const std::filesystem::path& path, bool executable) noexcept;

  bool is_open() const { return handle_ != kNone; }
  // The size of the file when it is a regular file (not a directory, FIFO,
  // socket or device); nullopt otherwise, or when it cannot be told.
  std::optional<uint64_t> regular_file_size() const noexcept;
  // Reads exactly `length` bytes from `offset` into `out`; false on a read
  // error or when the file ends before them (last_system_error() is then
  // empty).
  bool read_at(uint64_t offset, char* out, uint64_t length) const noexcept;
  // Writes all `length` bytes at `offset`, or at the file's own position
  // (which then moves on) with append(); false on an error.
  bool write_at(uint64_t offset, const char* bytes, uint64_t length) const noexcept;
  bool append(const char* bytes, uint64_t length) const noexcept;
  // Puts what was written on the disk; false on an error.
  bool sync() const noexcept;
  void close() noexcept;

  // The system's handle, for the other parts of this layer (on Linux a file
  // descriptor).
  intptr_t native() const { return handle_; }
  static File adopt(intptr_t native) {
    File f;
    f.handle_ = native;
    return f;
  }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

// Why the last call of this layer that failed on this thread failed (errno
// on Linux, GetLastError on Windows); empty for a file that ended early.
std::error_code last_system_error() noexcept;

// True when `path` names a directory, links followed.
bool is_directory(const std::filesystem::path& path) noexcept;
// The size of the regular file `path` names (links followed), or nullopt.
std::optional<uint64_t> regular_file_size(const std::filesystem::path& path) noexcept;

}  // namespace tovix::platform
