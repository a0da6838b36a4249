// A package unpacked for this run: a private directory holding the Tcl and Tk
// script libraries, and in which the packed knowledge folder stands for
// "知识库".
//
// The knowledge files are not written to disk. Each file the loader maps
// (256 KB and more) is decompressed into a memory file (memfd) of its own, and
// "知识库" holds a symbolic link to it through /proc/self/fd; the loader then
// maps those pages without copying them, exactly as it maps a file from the
// page cache. Smaller files, which the loader reads rather than maps, are
// written into the directory as regular files. So the knowledge costs its
// bytes once, in this process's memory, and nothing of it outlives the
// process or needs room in /tmp. Once the knowledge is loaded,
// `knowledge_loaded` drops the folder and the memory files; the loader's
// mappings keep what it uses.
//
// The carried font is unpacked only when asked for.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/package/package_reader.h"
#include "platform/file.h"
#include "platform/private_directory.h"

namespace tovix::package {

class UnpackedPackage {
 public:
  // Makes the private directory (starting its watcher: call while the
  // process has one thread) and unpacks the script libraries into it.
  // Throws PackageError or std::system_error; the directory is then gone.
  explicit UnpackedPackage(std::unique_ptr<PackageFile> package);
  UnpackedPackage(const UnpackedPackage&) = delete;
  UnpackedPackage& operator=(const UnpackedPackage&) = delete;

  // Unpacks the knowledge folder and checks the rest of the payload. Throws
  // PackageError or std::system_error;
  // the libraries stay usable (for an error box) until `remove`.
  void unpack_knowledge();

  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path knowledge_folder() const { return base_ / "知识库"; }
  std::filesystem::path tcl_library() const { return base_ / "tcl8.6"; }
  std::filesystem::path tk_library() const { return base_ / "tk8.6"; }

  // The carried font file, unpacked on first call; nullopt when the package
  // carries none or it cannot be unpacked.
  std::optional<std::filesystem::path> carried_font();

  // Removes the knowledge folder and closes the memory files behind it.
  void knowledge_loaded();

  // Removes the directory (async-signal-safe; see PrivateDirectory).
  void remove() noexcept { directory_.remove(); }

 private:
  // Unpacks the entries of `section` into the folder `folder`.
  void unpack_section(Section section, const char* folder, bool memory_files);

  std::unique_ptr<PackageFile> package_;
  platform::PrivateDirectory directory_;
  std::filesystem::path base_;
  std::deque<platform::File> memory_files_;
  std::optional<std::optional<std::filesystem::path>> font_;
};

// Where each section is unpacked, below the package's directory.
const char* section_folder(Section section);

}  // namespace tovix::package
