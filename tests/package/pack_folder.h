// Packing a test's knowledge folder the way tovix-pack does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "knowledge/folder_walk.h"
#include "package/package_writer.h"
#include "support/temp_folder.h"

namespace tovix::testing {

// Packs the knowledge folder `folder` (its files in walk order) at level 1
// into `dir`/package, after the program `dir`/program.
inline std::filesystem::path pack_folder(const TempFolder& dir,
                                         const std::filesystem::path& folder) {
  std::vector<package::SourceFile> sources;
  for (const std::filesystem::path& f : list_knowledge_files(folder)) {
    const std::u8string name = f.lexically_relative(folder).generic_u8string();
    sources.push_back({package::Section::kKnowledge, std::string(name.begin(), name.end()), f});
  }
  const std::filesystem::path out = dir.path() / "package";
  package::write_package(dir.path() / "program", sources, out, {1, nullptr});
  return out;
}

}  // namespace tovix::testing
