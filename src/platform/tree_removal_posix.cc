// Removing a tree without following links, Linux side.
#include <system_error>

#include "platform/tree_removal.h"

namespace tovix::platform {
bool remove_tree(const std::filesystem::path& path) noexcept {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
}
}  // namespace tovix::platform
