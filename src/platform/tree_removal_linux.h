// For this layer's Linux files only: removing a tree relative to open
// folders (see tree_removal.h), for callers that hold the folder open.
#pragma once

namespace tovix::platform {

// remove_tree for the entry `name` of the open folder `parent_fd`, and for
// everything inside the open folder `dir_fd` (the folder itself stays).
// Async-signal-safe: system calls only, no allocation. Folders nested deeper
// than a few hundred levels are left (and false returned).
bool remove_entry_at(int parent_fd, const char* name) noexcept;
bool remove_directory_contents(int dir_fd) noexcept;

}  // namespace tovix::platform
