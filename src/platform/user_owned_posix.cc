// Whether a path is the running user's alone, Linux side (see user_owned.h).
#include <sys/stat.h>
#include <unistd.h>

#include "platform/user_owned.h"

namespace tovix::platform {

bool is_user_owned(const std::filesystem::path& path) noexcept {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace tovix::platform
