// The unpacked package's directory and its watcher (see private_directory.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/kernel_interface_linux.h"
#include "platform/private_directory.h"
#include "platform/tree_removal_linux.h"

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

// Folders the watcher removes as well when the program ends: registered and
// forgotten through the pipe as records of an operation byte ('+' or '-'),
// two bytes of length (little-endian) and the path, each shorter than
// PIPE_BUF, so that writes from several threads never interleave.
constexpr int kExitFolders = 8;
char exit_folders[kExitFolders][PrivateDirectory::kMaxExitPath + 1];

void take_record(char op, const char* path) {
  int free_slot = -1;
  for (int i = 0; i < kExitFolders; ++i) {
    if (exit_folders[i][0] == '\0') {
      if (free_slot < 0) free_slot = i;
    } else if (std::strcmp(exit_folders[i], path) == 0) {
      if (op == '-') exit_folders[i][0] = '\0';
      return;
    }
  }
  if (op == '+' && free_slot >= 0) std::strcpy(exit_folders[free_slot], path);
}

// Reads exactly `n` bytes from the pipe; false once the program has ended.
bool read_all(int fd, char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, out, n);
    if (got == 0 || (got < 0 && errno != EINTR)) return false;
    if (got < 0) continue;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void remove_folder_by_path(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  remove_directory_at(AT_FDCWD, path, fd);
  close(fd);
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
  // close_range came with Linux 5.9: before, one descriptor at a time.
  if (syscall(SYS_close_range, 5U, ~0U, 0U) != 0) {
    struct rlimit limit;
    const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    for (rlim_t fd = 5; fd < end; ++fd) close(static_cast<int>(fd));
  }
  // Until the program ends (the pipe's write end closes with it), take its
  // records of folders to remove with it.
  static char record_path[PrivateDirectory::kMaxExitPath + 1];
  for (;;) {
    unsigned char head[3];
    if (!read_all(3, reinterpret_cast<char*>(head), sizeof head)) break;
    const size_t length = head[1] | (size_t{head[2]} << 8);
    if (length > PrivateDirectory::kMaxExitPath) break;  // not the program's record
    if (!read_all(3, record_path, length)) break;
    record_path[length] = '\0';
    take_record(static_cast<char>(head[0]), record_path);
  }
  // The program has ended. Remove the directory by its path from the root,
  // checked against the descriptor held since it was made.
  remove_directory_at(AT_FDCWD, path, 4);
  for (const char* folder : exit_folders)
    if (folder[0] != '\0') remove_folder_by_path(folder);
  _exit(0);
}

void send_record(int fd, char op, const std::filesystem::path& path) noexcept {
  const std::string& text = path.native();
  if (fd < 0 || text.empty() || text.front() != '/' ||
      text.size() > PrivateDirectory::kMaxExitPath || text.find('\0') != std::string::npos)
    return;
  char record[3 + PrivateDirectory::kMaxExitPath];
  record[0] = op;
  record[1] = static_cast<char>(text.size() & 0xFF);
  record[2] = static_cast<char>(text.size() >> 8);
  std::copy(text.begin(), text.end(), record + 3);  // no terminating NUL: the length leads
  // One write below PIPE_BUF: whole, never mixed with another thread's.
  static_assert(sizeof record <= PIPE_BUF);
  ssize_t n;
  do {
    n = write(fd, record, 3 + text.size());
  } while (n < 0 && errno == EINTR);
}

}  // namespace

struct PrivateDirectory::State {
  int fd = -1;          // the directory
  int watcher_fd = -1;  // the pipe to the watcher, open until the process ends
};

void PrivateDirectory::StateDeleter::operator()(State* state) const noexcept { delete state; }

PrivateDirectory::PrivateDirectory(const std::string& prefix) : state_(new State) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "making a directory under " + base);
  path_ = pattern;
  state_->fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int fds[2];
  if (state_->fd < 0 || pipe2(fds, O_CLOEXEC) != 0) {
    const int error = errno;
    remove();
    throw std::system_error(error, std::generic_category(), "opening " + path_);
  }
  const pid_t pid = fork();
  if (pid == 0) watch(fds[0], state_->fd, path_.c_str());
  close(fds[0]);
  if (pid < 0) {
    const int error = errno;
    close(fds[1]);
    remove();
    throw std::system_error(error, std::generic_category(), "starting the clean-up watcher");
  }
  // fds[1] stays open until the process ends: that is the signal. Until
  // then it carries the folders to remove with the directory.
  state_->watcher_fd = fds[1];
  directory_ = Directory::adopt(fcntl(state_->fd, F_DUPFD_CLOEXEC, 0));
  if (!directory_.is_open()) {
    const int error = errno;
    remove();
    throw std::system_error(error, std::generic_category(), "opening " + path_);
  }
}

void PrivateDirectory::remove() noexcept {
  const int fd = state_->fd;
  if (removed_ || fd < 0) {
    if (!removed_ && fd < 0 && !path_.empty()) rmdir(path_.c_str());
    removed_ = true;
    return;
  }
  removed_ = true;
  remove_directory_at(AT_FDCWD, path_.c_str(), fd);
}

void PrivateDirectory::remove_at_exit(const std::filesystem::path& path) noexcept {
  send_record(state_->watcher_fd, '+', path);
}

void PrivateDirectory::forget_at_exit(const std::filesystem::path& path) noexcept {
  send_record(state_->watcher_fd, '-', path);
}

}  // namespace tovix::platform
