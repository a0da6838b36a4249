// Tree removal relative to open folders, *at() calls only (see
// tree_removal.h), Linux side. The folders are read with getdents64 into a
// buffer on the stack, so that the private directory can be removed from
// any exit path.
#include "platform/tree_removal_linux.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/tree_removal.h"

namespace tovix::platform {
namespace {

// Each level holds one descriptor and one listing buffer (about 1 KiB of
// stack); a path cannot name anything much deeper anyway (PATH_MAX).
constexpr int kMaxDepth = 256;

// An entry may turn from a folder into something else (or back) while it is
// removed; each turn costs one more try.
constexpr int kTries = 4;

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

bool contents_at(int dir_fd, int depth) noexcept;

bool entry_at(int parent, const char* name, int depth) noexcept {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // A file, a link of any kind, a socket: removed as itself.
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    // A folder: opened as itself, never through a link swapped in since.
    const int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
      if (errno == ENOENT) return true;
      if (errno == ELOOP || errno == ENOTDIR) continue;  // no longer a folder
      return false;
    }
    const bool emptied = depth < kMaxDepth && contents_at(dir, depth + 1);
    close(dir);
    if (!emptied) return false;
    // rmdir never follows a link and removes only an empty folder.
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST) return false;
  }
  return false;
}

bool contents_at(int dir_fd, int depth) noexcept {
  // Entries are removed while the folder is read, which may make the read
  // skip some, so it is read again from the start until a pass removes
  // nothing; then the last pass has seen every entry, and each that was
  // left could not be removed.
  alignas(8) char buffer[1024];
  bool all = true;
  for (bool removed = true; removed;) {
    removed = false;
    all = true;
    if (lseek(dir_fd, 0, SEEK_SET) != 0) return false;
    for (;;) {
      const long n = syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
      if (n < 0) return false;
      if (n == 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
        at += entry->d_reclen;
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        if (entry_at(dir_fd, entry->d_name, depth))
          removed = true;
        else
          all = false;
      }
    }
  }
  return all;
}

}  // namespace

bool remove_entry_at(int parent_fd, const char* name) noexcept {
  return entry_at(parent_fd, name, 0);
}

bool remove_directory_contents(int dir_fd) noexcept { return contents_at(dir_fd, 0); }

bool remove_tree(const std::filesystem::path& path) noexcept {
  try {
    // The last name is removed relative to its folder, which is reached as
    // the caller named it (links in the folders above are the caller's).
    std::filesystem::path name = path.lexically_normal();
    if (!name.has_filename()) name = name.parent_path();  // "a/b/" names "a/b"
    const std::filesystem::path leaf = name.filename();
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf == "/") return false;
    std::filesystem::path folder = name.parent_path();
    if (folder.empty()) folder = ".";
    const int parent = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return errno == ENOENT || errno == ENOTDIR;  // nothing there
    const bool removed = entry_at(parent, leaf.c_str(), 0);
    close(parent);
    return removed;
  } catch (...) {
    return false;  // no memory for the path
  }
}

}  // namespace tovix::platform
