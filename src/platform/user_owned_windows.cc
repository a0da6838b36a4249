// Whether a path is the running user's alone, Windows side (see
// user_owned.h): a real file or folder, no reparse point.
#include <windows.h>

#include "platform/user_owned.h"
#include "platform/windows_path.h"

namespace tovix::platform {

bool is_user_owned(const std::filesystem::path& path) noexcept {
  try {
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  } catch (...) {
    return false;  // no memory for the path
  }
}

}  // namespace tovix::platform
