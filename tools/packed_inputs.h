// What tovix-pack packs besides the knowledge: the program, Tcl's and Tk's
// script libraries and the carried face. They come from the places given on
// its command line, else from what a single-file tovix-pack carries in its
// own payload, else from where the build found them.
//
// A single-file tovix-pack is tovix-pack's program followed by a payload in
// the package format (src/package/package_format.h) whose entries are
// the program(s) to pack (section kProgram: "tovix" for Linux, "tovix.exe"
// for Windows), the script libraries and the face, as the build's tovix-pack
// lists them (library_files). Unpacked, they are the same files under the
// same names, so a package written from them is byte for byte the one
// written from the originals.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/package_reader.h"
#include "package/package_writer.h"

namespace tovix::pack {

// An input that cannot be used (not there, not a folder, unreadable).
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The UTF-8 text of `path`, for messages and package names on every system.
std::string utf8_text(const std::filesystem::path& path);

// The files of a script library below `root` that the program uses, named
// relative to it and sorted by name, so that the order (and with it the
// package) does not depend on the order the system lists a folder in. Left
// out: Tcl's clock messages (msgs/), Tk's demo images (images/) and C
// sources. Throws InputError.
std::vector<package::SourceFile> library_files(package::Section section,
                                               const std::filesystem::path& root);

// The script libraries and the face as a package's entries, in the order
// every package has them.
std::vector<package::SourceFile> support_files(const std::filesystem::path& tcl_library,
                                               const std::filesystem::path& tk_library,
                                               const std::filesystem::path& font);

// Writes `out`: the program `packer` (a plain tovix-pack) followed by a
// payload carrying `programs` (one Linux and/or one Windows program) and
// the support files. Throws InputError, package::PackageError,
// std::system_error.
void write_single_file_packer(const std::filesystem::path& packer,
                              const std::vector<std::filesystem::path>& programs,
                              const std::vector<package::SourceFile>& support,
                              const std::filesystem::path& out, int level);

// Where the carried inputs were unpacked; a program not carried is empty.
struct CarriedInputs {
  std::filesystem::path linux_program, windows_program;
  std::filesystem::path tcl_library, tk_library, font;
};

// Checks the packer's own program part and unpacks every carried entry
// into `folder` (an empty private folder), checking each frame. Throws
// package::PackageError when the payload is damaged or is not a packer's,
// std::system_error when writing fails.
CarriedInputs unpack_carried(const package::PackageFile& payload,
                             const std::filesystem::path& folder);

}  // namespace tovix::pack
