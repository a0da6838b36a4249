// Marks of a running process, Linux side (see live_mark.h): a file held
// with an exclusive flock().
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/live_mark.h"

namespace tovix::platform {

std::optional<LiveMark> LiveMark::make(const std::filesystem::path& path) noexcept {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return std::nullopt;
  }
  LiveMark mark;
  mark.handle_ = fd;
  return mark;
}

bool LiveMark::is_held(const std::filesystem::path& path) noexcept {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = false;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
  close(fd);  // lets go of the shared lock, if taken
  return held;
}

void LiveMark::release() noexcept {
  if (handle_ == kNone) return;
  close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace tovix::platform
