// Reading a package: finding its trailer and index, and decompressing its
// entries on two threads.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "app/package/character_coding.h"
#include "app/package/package_format.h"
#include "platform/file.h"

namespace tovix::package {

// Where the ELF image in `file` ends: the largest end of its headers,
// program segments and sections. Throws PackageError when `file` holds no
// ELF image.
uint64_t elf_image_end(const platform::File& file);

class PackageFile {
 public:
  // Opens the program file at `path`. Returns nullptr when nothing follows
  // its ELF image (a program that is not a package). Throws PackageError when
  // something does but it is not an intact trailer and index (a package cut
  // short, or corrupt).
  static std::unique_ptr<PackageFile> open(const std::filesystem::path& path);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }
  const Trailer& trailer() const { return trailer_; }

  // Checks the frames of `entry` against their checksums without unpacking
  // them. Throws PackageError when one does not match.
  void verify(const Entry& entry) const;

  // An entry to write, from offset 0, into the open file `file`.
  struct Target {
    const Entry* entry;
    const platform::File* file;
  };
  // Decompresses every target's entry into its file, frames shared out over
  // two threads, undoing the character coding of coded entries. Throws
  // PackageError when a frame does not decompress to exactly its size with
  // its checksum intact, and std::system_error when writing fails (the files
  // are then partly written).
  void extract(std::span<const Target> targets) const;

 private:
  PackageFile(platform::File file, const Trailer& trailer, Index index);

  platform::File fd_;
  Trailer trailer_;
  std::vector<Entry> entries_;
  CharacterCoding coding_;  // holds the index's characters
};

}  // namespace tovix::package
