// Removing a folder and everything in it without ever following a link.
#pragma once

#include <filesystem>

namespace tovix::platform {
// Removes `path`: a file, or a link of any kind (symbolic link, junction or
// other reparse point) is removed as itself, never followed; a real folder has
// its entries removed the same way, depth first, then itself. Never throws.
// Returns true when nothing is left at `path` (also when nothing was there).
bool remove_tree(const std::filesystem::path& path) noexcept;
}  // namespace tovix::platform
