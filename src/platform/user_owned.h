// Whether a file or folder is the running user's alone: what a program may
// trust that it wrote itself, in a folder that others might share
// ($XDG_CACHE_HOME pointed at a common folder, say).
#pragma once

#include <filesystem>

namespace tovix::platform {

// True when `path` is itself (a link is not followed, and is never true) a
// folder or a regular file that only the running user can change. Linux:
// its owner is the effective user and neither its group nor others may
// write it. Windows: it is no reparse point (no link, no junction); who may
// write it is left to the ACLs of the user's profile, in which the program
// keeps such files (%LOCALAPPDATA%).
bool is_user_owned(const std::filesystem::path& path) noexcept;

}  // namespace tovix::platform
