// Removing a file or a folder tree without ever following a link: a link
// found anywhere in the tree (and the path itself, when it is one) goes as
// itself, and whatever it points to stays untouched.
//
// Linux: every folder is opened with O_NOFOLLOW and its entries are removed
// relative to that descriptor (unlinkat), so no path is looked up again
// through a link swapped in meanwhile.
//
// Windows: every entry is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT)
// and held without sharing deletion (so that it cannot be renamed or
// replaced) while it is checked, listed through that handle and emptied,
// and then deleted through it; read-only attributes are cleared first.
// Wine 8 opens a Unix symbolic link's target whatever the flags, and every
// way it has of deleting the link deletes the target instead: an entry
// whose handle's name is not its folder's and its own is left, and
// `remove_tree` returns false.
#pragma once

#include <filesystem>

namespace tovix::platform {

// Removes `path`: a file, or a link of any kind (symbolic link, junction or
// other reparse point) is removed as itself, never followed; a real folder has
// its entries removed the same way, depth first, then itself. Never throws.
// Returns true when nothing is left at `path` (also when nothing was there).
bool remove_tree(const std::filesystem::path& path) noexcept;

}  // namespace tovix::platform
