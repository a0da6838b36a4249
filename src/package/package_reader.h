// Reading a package: finding its trailer and index, and decompressing its
// entries on two threads.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "package/character_coding.h"
#include "package/package_format.h"
#include "platform/file.h"

struct ZSTD_DCtx_s;

namespace tovix::package {

struct FrameBuffers;

// checksum() of the first `payload_offset` bytes of `file`, read a megabyte
// at a time: the program part of a package. Throws PackageError when the file
// is shorter, std::system_error when it cannot be read.
uint64_t program_checksum(const platform::File& file, uint64_t payload_offset);

class PackageFile {
 public:
  // Opens the program file at `path`. Returns nullptr when it does not end
  // in a trailer's magic and nothing follows its program image (a program
  // that is not a package). Throws PackageError for anything else that is
  // not an intact trailer and index (a package cut short, or corrupt).
  static std::unique_ptr<PackageFile> open(const std::filesystem::path& path);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }
  const Trailer& trailer() const { return trailer_; }
  // The program file, as opened.
  const std::filesystem::path& path() const { return path_; }
  const platform::File& file() const { return fd_; }

  // Checks the program part (the bytes before the payload) against the
  // index's checksum of it. Throws PackageError when it does not match. Not
  // done by `open`: the program checks it once the script libraries are
  // unpacked, so that the error box can be drawn with them.
  void verify_program() const;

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
  friend class FrameDecompressor;
  PackageFile(platform::File file, const Trailer& trailer, Index index);

  platform::File fd_;
  std::filesystem::path path_;
  Trailer trailer_;
  uint64_t program_checksum_;
  std::vector<Entry> entries_;
  CharacterCoding coding_;  // holds the index's characters
};

// Decompresses single frames of a package into memory: one per thread.
class FrameDecompressor {
 public:
  explicit FrameDecompressor(const PackageFile& package);
  ~FrameDecompressor();
  FrameDecompressor(const FrameDecompressor&) = delete;
  FrameDecompressor& operator=(const FrameDecompressor&) = delete;

  // Writes the bytes of `frame` (one of `entry`'s) to `out`, which has room
  // for frame.size bytes, undoing the coding of a coded entry. Throws
  // PackageError when the frame does not decompress to exactly its size with
  // its checksums intact (`out` then holds anything), std::bad_alloc.
  void decompress(const Entry& entry, const Frame& frame, char* out);

 private:
  const PackageFile& package_;
  ZSTD_DCtx_s* dctx_;
  std::unique_ptr<FrameBuffers> buffers_;
};

}  // namespace tovix::package
