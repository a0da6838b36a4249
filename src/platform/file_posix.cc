// Files on Linux: descriptors opened O_NONBLOCK (see file.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

namespace tovix::platform {

// Wraps the system's file calls so that failure shows in the return value and, for a failed call,
// in errno, which last_system_error() turns into an error code; ask it before another call
// overwrites errno. The transfer loops retry after EINTR and carry on after short counts, so true
// means the whole length was moved. After false, part of it may have been.
File File::open_for_reading(const std::filesystem::path& path) noexcept {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  return adopt(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

// The mode counts only for a file created here, less the umask; an existing file is emptied but
// keeps its permissions.
File File::create_for_writing(const std::filesystem::path& path, bool executable) noexcept {
  return adopt(
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644));
}

std::optional<uint64_t> File::regular_file_size() const noexcept {
  struct stat st;
  if (!is_open() || fstat(static_cast<int>(handle_), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool File::read_at(uint64_t offset, char* out, uint64_t length) const noexcept {
  uint64_t done = 0;
  while (done < length) {
    // If 6 of 10 bytes arrive, the next turn asks for 4 at offset + 6.
    ssize_t n = pread(static_cast<int>(handle_), out + done, length - done,
                      static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero lets last_system_error() return an empty code, which tells an early end from a disk
    // error.
    if (n == 0) errno = 0;  // the file ended early
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool File::write_at(uint64_t offset, const char* bytes, uint64_t length) const noexcept {
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = pwrite(static_cast<int>(handle_), bytes + done, length - done,
                       static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// Writes at the descriptor's own position, which write_at() neither uses nor moves.
bool File::append(const char* bytes, uint64_t length) const noexcept {
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = write(static_cast<int>(handle_), bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool File::sync() const noexcept { return fsync(static_cast<int>(handle_)) == 0; }

void File::close() noexcept {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  // A second close() then cannot hit a descriptor number since reused.
  handle_ = kNone;
}

std::error_code last_system_error() noexcept {
  return errno == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

bool is_directory(const std::filesystem::path& path) noexcept {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> regular_file_size(const std::filesystem::path& path) noexcept {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace tovix::platform
