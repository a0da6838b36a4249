// Where the program looks for its data files (the knowledge folder).
//
// When the program runs from a one-file package (see running_package.h), the
// base directory is the private directory the package was unpacked into
// (its packed knowledge is loaded from memory instead, see main.cc). Otherwise it is the
// process's current working directory, made absolute; deliberately not the
// directory of the executable.
#pragma once

#include <filesystem>

namespace tovix {

// The base directory joined with `relative_path`. The path need not exist.
// The first call unpacks the package, if the program is one: make it while
// the process has one thread. Throws package::PackageError when the package
// is damaged and std::system_error when it cannot be unpacked.
std::filesystem::path resource_path(const std::filesystem::path& relative_path);

}  // namespace tovix
