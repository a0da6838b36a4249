// Marks of a running process, Windows side (see live_mark.h): a file held
// open without sharing it for deletion.
#include <windows.h>

#include "platform/live_mark.h"
#include "platform/windows_path.h"

namespace tovix::platform {

std::optional<LiveMark> LiveMark::make(const std::filesystem::path& path) noexcept {
  try {
    const HANDLE file =
        CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    LiveMark mark;
    mark.handle_ = reinterpret_cast<intptr_t>(file);
    return mark;
  } catch (...) {
    return std::nullopt;  // no memory for the path
  }
}

bool LiveMark::is_held(const std::filesystem::path& path) noexcept {
  try {
    // Asking for delete access is refused while the holder shares none.
    const HANDLE file = CreateFileW(long_path(path).c_str(), DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
  } catch (...) {
    return true;  // cannot tell: leave it be
  }
}

void LiveMark::release() noexcept {
  if (handle_ == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace tovix::platform
