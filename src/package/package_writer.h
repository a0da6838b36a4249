// Writing a package: the program, then every file compressed in independent
// frames on two threads, then the index and the trailer (see package_format.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "package/package_format.h"

namespace tovix::package {

struct SourceFile {
  Section section;
  std::string path;              // its name in the package: a portable relative path
  std::filesystem::path source;  // where it is read from now
};

struct WriteOptions {
  int level = 16;  // zstd's compression level
  // Called now and then with the uncompressed bytes done and in all.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// Writes `program` followed by the payload made of `files` to `out`, through
// a temporary file beside it that is renamed into place when complete, and
// marks it executable. Throws PackageError for a name that is not a
// portable relative path or that clashes with another of its section (see
// PortableNames), and std::system_error when a file cannot be read or
// written.
void write_package(const std::filesystem::path& program, const std::vector<SourceFile>& files,
                   const std::filesystem::path& out, const WriteOptions& options);

}  // namespace tovix::package
