// Where a program's own image ends in its file, so that whatever follows it
// is a package's payload: for ELF programs (Linux) and PE programs
// (Windows), told apart by their first bytes. Parsed by hand from the
// published layouts, with every offset checked against the file, so that
// it builds and reads the same on both systems.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace tovix::package {

enum class ProgramKind { kElf, kPe };

struct ProgramImage {
  ProgramKind kind;
  uint64_t end;  // the largest end of its headers, sections and tables
};

// The image in `file`. Throws PackageError when `file` holds no 64-bit ELF
// or PE program, or a damaged one.
ProgramImage program_image(const platform::File& file);

}  // namespace tovix::package
