// Folders held open by descriptor, *at() calls only (see directory.h).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/directory.h"
#include "platform/tree_removal_linux.h"

namespace tovix::platform {
namespace {

// The generic category lets callers compare the result with std::errc values; call it before
// anything else can change errno.
std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

}  // namespace

// Nothing is kept beside the descriptor.
struct Directory::State {};
void Directory::StateDeleter::operator()(State* state) const noexcept { delete state; }

void Directory::close() noexcept {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  // Makes a second close, such as the destructor's, do nothing.
  handle_ = kNone;
}

Directory Directory::duplicate(std::error_code& error) const {
  const int fd = dup(static_cast<int>(handle_));
  // `error` is set only on failure, never cleared; the -1 then adopted equals kNone, so the result
  // is not open.
  if (fd < 0) error = errno_code();
  return adopt(fd);
}

Directory Directory::folder(const std::string& name, std::error_code& error) const {
  const int parent = static_cast<int>(handle_);
  // EEXIST passes because the folder may be there already; whether the name really is a folder is
  // settled by the openat below, which refuses a file or a link.
  if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    error = errno_code();
    return Directory();
  }
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) error = errno_code();
  return adopt(fd);
}

File Directory::create_file(const std::string& name, std::error_code& error) const {
  // With O_EXCL a taken name fails with EEXIST, even if it is a dangling link, so nothing existing
  // is overwritten.
  const int fd = openat(static_cast<int>(handle_), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) error = errno_code();
  return File::adopt(fd);
}

void Directory::remove_folder(const std::string& name) const noexcept {
  remove_entry_at(static_cast<int>(handle_), name.c_str());
}

}  // namespace tovix::platform
