// The unpacked package's directory and its watcher (see private_directory.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/private_directory.h"
#include "platform/tree_removal.h"

namespace tovix::platform {
namespace {

// Removes the directory's entries and then the directory `name` in `parent`,
// provided it is still the one `dir_fd` holds.
void remove_directory_at(int parent, const char* name, int dir_fd) noexcept {
  remove_directory_contents(dir_fd);
  struct stat held, named;
  if (fstat(dir_fd, &held) == 0 && fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    unlinkat(parent, name, AT_REMOVEDIR);
}

[[noreturn]] void watch(int pipe_read, int dir_fd, const char* path) {
  // Stay out of the terminal's signals (Ctrl-C reaches the whole process
  // group): this process must outlive the program to clean up after it.
  setsid();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP}) signal(sig, SIG_IGN);
  // The pipe and the directory go to 3 and 4 by way of copies above both,
  // so that no move overwrites another (the directory may be 3 itself).
  const int pipe_copy = fcntl(pipe_read, F_DUPFD, 5);
  const int dir_copy = fcntl(dir_fd, F_DUPFD, 5);
  // Hold nothing of the program's: no pipes a caller waits on, no files.
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  dup2(pipe_copy, 3);
  dup2(dir_copy, 4);
  syscall(SYS_close_range, 5U, ~0U, 0U);
  char byte;
  for (;;) {
    const ssize_t n = read(3, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  // The program has ended. Remove the directory by its path from the root,
  // checked against the descriptor held since it was made.
  remove_directory_at(AT_FDCWD, path, 4);
  _exit(0);
}

}  // namespace

PrivateDirectory::PrivateDirectory(const std::string& prefix) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "making a directory under " + base);
  path_ = pattern;
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int fds[2];
  if (fd_ < 0 || pipe2(fds, O_CLOEXEC) != 0) {
    const int error = errno;
    remove();
    throw std::system_error(error, std::generic_category(), "opening " + path_);
  }
  const pid_t pid = fork();
  if (pid == 0) watch(fds[0], fd_, path_.c_str());
  close(fds[0]);
  if (pid < 0) {
    const int error = errno;
    close(fds[1]);
    remove();
    throw std::system_error(error, std::generic_category(), "starting the clean-up watcher");
  }
  // fds[1] stays open, unused, until the process ends: that is the signal.
  directory_ = Directory::adopt(fcntl(fd_, F_DUPFD_CLOEXEC, 0));
  if (!directory_.is_open()) {
    const int error = errno;
    remove();
    throw std::system_error(error, std::generic_category(), "opening " + path_);
  }
}

void PrivateDirectory::remove() noexcept {
  if (removed_ || fd_ < 0) {
    if (!removed_ && fd_ < 0 && !path_.empty()) rmdir(path_.c_str());
    removed_ = true;
    return;
  }
  removed_ = true;
  remove_directory_at(AT_FDCWD, path_.c_str(), fd_);
}

}  // namespace tovix::platform
