// The one-file package: the program, its data files, and the layout that
// ties them together.
//
//   [the program: an ELF (Linux) or PE (Windows) executable, as linked]
//   [zeros up to a 4 KB boundary]
//   payload, starting at `payload_offset`:
//     [frames: each packed file cut into independent zstd frames of at most
//      kFrameBytes (16 MB) uncompressed bytes, so that two threads can
//      decompress one large file at once; the index holds a checksum of each
//      frame's bytes, and each frame carries zstd's checksum of its content.
//      Frames of 16 MB (rather than 8) and zstd's level 16 by default make
//      Chinese text some 8% smaller than 8 MB at level 9, decompress about as fast,
//      and still give a 1 GB file some 64 frames to share out]
//     [index: the character coding's table and the entries, see
//      encode_index; it opens with its version, 4 since knowledge files are
//      coded (see character_coding.h) and marked clean, and a package of any other version is
//      refused as made by an older or newer tovix-pack]
//   [trailer: kTrailerSize bytes at the very end of the file, see Trailer]
//
// A program file with nothing after its image is not a package. One with
// bytes after it must end in a trailer whose sizes agree with the file and
// whose index matches its checksum; every frame is checked against its
// checksum and sizes in the index, and its content against its zstd
// checksum, as it is decompressed (a frame that is not unpacked at start,
// the font's, is checked all the same). Anything else is a damaged package.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::package {

// A package that cannot be used: cut short, corrupted, or not of this format.
class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What an entry is for: which folder of the unpacked package it belongs to.
enum class Section : uint8_t {
  kKnowledge = 0,   // the knowledge folder, "知识库"
  kTclLibrary = 1,  // Tcl's script library
  kTkLibrary = 2,   // Tk's script library
  kFont = 3,        // the carried CJK face
};
inline constexpr uint8_t kSectionCount = 4;

inline constexpr uint64_t kPageBytes = 4096;
inline constexpr uint64_t kFrameBytes = uint64_t{16} << 20;
inline constexpr size_t kTrailerSize = 64;
// Sixteen bytes at the start of the trailer.
inline constexpr char kTrailerMagic[] = "Tovix package 1\n";
static_assert(sizeof(kTrailerMagic) == 17);

struct Frame {
  uint64_t offset = 0;       // of its compressed bytes, from the payload's start
  uint64_t stored_size = 0;  // compressed bytes
  uint64_t size = 0;         // uncompressed bytes
  uint64_t content_size =
      0;                  // bytes in the zstd frame: `size`, or the coded bytes of a coded entry
  uint64_t checksum = 0;  // checksum() of the compressed bytes
};

struct Entry {
  Section section = Section::kKnowledge;
  std::string path;  // relative to its section's folder, '/'-separated
  uint64_t size = 0;
  // Whether its frames hold the character coding of its bytes (knowledge
  // files) rather than the bytes themselves.
  bool coded = false;
  // Whether its bytes were valid UTF-8 without a CR when packed (knowledge
  // files): the loader then need not check them again.
  bool clean = false;
  std::vector<Frame> frames;  // in file order; their sizes add up to `size`
};

// The index of a package: the characters of its coding, in code order, and
// its entries.
struct Index {
  std::vector<char16_t> characters;
  std::vector<Entry> entries;
};

struct Trailer {
  uint64_t payload_offset = 0;  // from the start of the file; a multiple of kPageBytes
  uint64_t payload_size = 0;    // frames and index; the trailer follows at once
  uint64_t index_offset = 0;    // from the payload's start
  uint64_t index_size = 0;
  uint64_t index_checksum = 0;  // checksum() of the index bytes
};

// A 64-bit checksum of `bytes` (not cryptographic: it finds damage, not forgery).
uint64_t checksum(std::string_view bytes);

std::string encode_trailer(const Trailer& trailer);
// The trailer in `bytes` (exactly kTrailerSize of them), or nullopt when they
// do not start with the magic. Sizes are checked against the file by the reader.
std::optional<Trailer> decode_trailer(std::string_view bytes);

// The index: a version (4 bytes), the coding's characters, then each entry as
// section, path, size, whether it is coded, and frames; little-endian
// integers throughout.
std::string encode_index(const Index& index);
// Parses an index whose frames must lie within the first `data_size` bytes of
// the payload. Throws PackageError when it is malformed, when an entry's path
// is not a safe relative path, or when frames and sizes disagree.
Index decode_index(std::string_view bytes, uint64_t data_size);

// True for a relative path whose '/'-separated components are all non-empty,
// neither "." nor "..", without NUL, and not longer than a file name may be:
// such a path, joined to a folder, names a place inside that folder. (Links
// are kept out by creating every component afresh, see unpacked_package.cc.)
bool is_safe_relative_path(std::string_view path);

}  // namespace tovix::package
