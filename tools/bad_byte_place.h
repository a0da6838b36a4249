// Where the first byte that is not UTF-8 lies in a file, on which line and
// at which byte of that line (as an editor shows it): what tovix-check says
// of a file the loader skipped as not UTF-8. The file
// is read piece by piece, so a file of any size costs one piece of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tovix::check {

struct BadBytePlace {
  uint64_t byte;  // from 0, in the file as stored
  size_t line;    // 1-based; CR LF, a lone CR and LF each end a line
  size_t column;  // 1-based: the byte's place in its line, counted in bytes
};

inline constexpr size_t kBadBytePiece = size_t{1} << 20;

// The first byte of `file` that the loader's validator refuses, read
// `piece` bytes at a time (at least 1); nullopt when every byte is UTF-8
// or the file cannot be read.
std::optional<BadBytePlace> find_bad_byte(const std::filesystem::path& file,
                                          size_t piece = kBadBytePiece);

}  // namespace tovix::check
