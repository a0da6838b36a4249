// Removing a tree without following links, Windows side.
#include <system_error>

#include "platform/tree_removal.h"
#include "platform/windows_path.h"
#include "platform/windows_tree.h"

namespace tovix::platform {
bool remove_tree(const std::filesystem::path& path) noexcept {
  try {
    const std::wstring wide = long_path(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      remove_tree(wide);
    else
      DeleteFileW(wide.c_str());
    return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
  } catch (...) {
    return false;
  }
}
}  // namespace tovix::platform
