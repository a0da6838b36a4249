// A package unpacked for this run: a private directory holding the Tcl and Tk
// script libraries (and, when asked for, the carried font), and the packed
// knowledge, which is not written to disk to be loaded: the loader makes its
// files in its own memory straight from the package (packed_knowledge.h), so
// the knowledge costs its bytes once, in this process's memory, and needs no
// room in the temporary folder. Once prepared, a run keeps a copy of it in
// the user's cache folder for later runs to load instead (kept_knowledge.h).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "package/kept_knowledge.h"
#include "package/package_reader.h"
#include "package/packed_knowledge.h"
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

  // The package's file.
  const PackageFile& file() const { return *package_; }
  // The packed knowledge, for the loader to make in memory.
  PackedKnowledge& knowledge() { return knowledge_; }
  // The knowledge's copy kept by an earlier run (see kept_knowledge.h), or
  // nullptr when the user has no cache folder.
  KeptKnowledge* kept() { return kept_ ? &*kept_ : nullptr; }
  // After loading: throws PackageError when the knowledge did not unpack
  // intact, or when the rest of the payload (the font, unpacked only when
  // needed) is damaged; the libraries stay usable (for an error box) until
  // `remove`.
  void check_unpacked() const;
  // The same after loading the kept copy instead: the knowledge's frames are
  // checked against their checksums, so that a package damaged since the
  // copy was made is still refused.
  void check_kept() const;
  // Checks every frame of the payload against its checksum, without
  // unpacking anything. Throws PackageError when one does not match.
  void verify_payload() const;

  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path tcl_library() const { return base_ / "tcl8.6"; }
  std::filesystem::path tk_library() const { return base_ / "tk8.6"; }

  // The carried font file, unpacked on first call; nullopt when the package
  // carries none or it cannot be unpacked.
  std::optional<std::filesystem::path> carried_font();

  // Removes the directory (async-signal-safe; see PrivateDirectory).
  void remove() noexcept { directory_.remove(); }

 private:
  // Unpacks the entries of `section` into the folder `folder`.
  void unpack_section(Section section, const char* folder);

  std::unique_ptr<PackageFile> package_;
  platform::PrivateDirectory directory_;
  std::filesystem::path base_;
  PackedKnowledge knowledge_;
  std::optional<KeptKnowledge> kept_;
  std::optional<std::optional<std::filesystem::path>> font_;
};

// Where each section is unpacked, below the package's directory.
const char* section_folder(Section section);

}  // namespace tovix::package
