// How much of a file the system holds in memory (its file cache), so that a
// program choosing between two sources of the same bytes can tell which one
// reading would make it wait for the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tovix::platform {

// The bytes of the regular file `path` (links followed) that the system's
// file cache holds, in whole pages; nullopt when the file cannot be opened,
// or when this system cannot tell (Windows has no such query for files).
// Reads nothing of the file: Linux maps it and asks mincore().
std::optional<uint64_t> cached_bytes(const std::filesystem::path& path) noexcept;

}  // namespace tovix::platform
