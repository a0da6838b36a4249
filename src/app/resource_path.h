// Where the program looks for its data files (the knowledge folder).
//
// The base directory is the process's current working directory, made
// absolute; it is deliberately not the directory of the executable. A
// one-file package that unpacks its data elsewhere changes the base here and
// nowhere else.
#pragma once

#include <filesystem>

namespace tovix {

// The base directory joined with `relative_path`. The path need not exist.
std::filesystem::path resource_path(const std::filesystem::path& relative_path);

}  // namespace tovix
