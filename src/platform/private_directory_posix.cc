// The unpacked package's directory and its watcher (see private_directory.h).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/kernel_interface_posix.h"
#include "platform/private_directory.h"

namespace tovix::platform {
namespace {

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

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
  // Hold nothing of the program's: no pipes a caller waits on, no files.
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  dup2(pipe_read, 3);
  dup2(dir_fd, 4);
  // close_range came with Linux 5.9: before, one descriptor at a time.
  if (syscall(SYS_close_range, 5U, ~0U, 0U) != 0) {
    struct rlimit limit;
    const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    for (rlim_t fd = 5; fd < end; ++fd) close(static_cast<int>(fd));
  }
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

void remove_directory_contents(int dir_fd) noexcept {
  // Entries are removed while the directory is read, so it is read again
  // from the start until a pass finds nothing left.
  alignas(8) char buffer[1024];
  for (bool removed = true; removed;) {
    removed = false;
    if (lseek(dir_fd, 0, SEEK_SET) != 0) return;
    for (;;) {
      const long n = syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (is_dot_or_dot_dot(name)) continue;
        if (entry->d_type != DT_DIR && unlinkat(dir_fd, name, 0) == 0) {
          removed = true;
          continue;
        }
        const int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        remove_directory_at(dir_fd, name, sub);
        close(sub);
        removed = true;
      }
    }
  }
}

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
