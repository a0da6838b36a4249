// Lists the knowledge files below a folder in the order they are loaded.
//
// Top-down, depth first: first the knowledge files standing directly in a
// folder, in the order the file system lists them (no sorting), then each
// subfolder in listing order, each walked completely before the next.
// A knowledge file is an entry whose name ends in ".txt" in any letter case and
// that is not a directory. Symbolic links to directories are neither walked
// nor read; links to files are read. Folders that cannot be listed (no
// permission to, or a path longer than the system takes) are passed over,
// with all they hold.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tovix {

// Told of something the walk passes over, with the number of knowledge files
// listed before it.
using PassedOver = std::function<void(const std::filesystem::path&, size_t before)>;

// The knowledge files below `folder` in load order; empty when `folder` is not
// an existing directory (links followed). `ignored`, if given, is called
// for each other file met on the way (not a directory nor a link to one)
// whose name does not end in ".txt"; `unlisted`, if given, for each folder
// (`folder` itself too) that cannot be listed.
std::vector<std::filesystem::path> list_knowledge_files(const std::filesystem::path& folder,
                                                        const PassedOver& ignored = nullptr,
                                                        const PassedOver& unlisted = nullptr);

}  // namespace tovix
