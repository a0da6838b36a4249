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
//     [index: the checksum of the program part, the character coding's
//      table and the entries, see encode_index; it opens with its version,
//      6 since checksum() keeps its state through any block, and a package of any
//      other version is refused as made by an older or newer tovix-pack]
//   [trailer: kTrailerSize bytes at the very end of the file, see Trailer]
//
// A program file that does not end in the trailer's magic and has nothing
// after its image is not a package. One that ends in the magic, or has bytes
// after its image, must end in a trailer whose sizes agree with the file and
// whose index matches its checksum; the program part (the bytes before the
// payload: the image and its zero padding) must match the index's checksum
// of it (PackageFile::verify_program, once the script libraries that draw
// the error box are unpacked), so that a damaged program is refused before
// its window opens; every
// frame is checked against its checksum and sizes in the index, and its
// content against its zstd checksum, as it is decompressed (a frame that is
// not unpacked at start, the font's, is checked all the same). Anything else
// is a damaged package.
//
// Every entry's path is a portable relative path (is_portable_relative_path)
// and no two entries of one section are the same file, or a file and a
// folder, on a system that ignores case (PortableNames): the index decoder
// refuses any other, so that every path the program makes of an entry names
// a place inside its section's folder on Linux and on Windows alike.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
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
  kProgram = 4,     // a program a single-file tovix-pack carries to pack
};
inline constexpr uint8_t kSectionCount = 5;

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

// The index of a package: the checksum of its program part, the characters
// of its coding, in code order, and its entries.
struct Index {
  uint64_t program_checksum = 0;  // checksum() of the file's bytes [0, payload_offset)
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

// checksum() of the bytes given in parts, as they are read.
class ChecksumParts {
 public:
  ChecksumParts();
  void add(std::string_view part);
  uint64_t value() const;

 private:
  uint64_t state_;
  uint64_t length_ = 0;
  std::string carry_;  // fewer than 16 bytes not yet taken in
};

std::string encode_trailer(const Trailer& trailer);
// The trailer in `bytes` (exactly kTrailerSize of them), or nullopt when they
// do not start with the magic. Sizes are checked against the file by the reader.
std::optional<Trailer> decode_trailer(std::string_view bytes);

// The index: a version (4 bytes), the program part's checksum (8), the
// coding's characters, then each entry as section, path, size, whether it is
// coded and clean, and frames; little-endian integers throughout.
std::string encode_index(const Index& index);
// Parses an index whose frames must lie within the first `data_size` bytes of
// the payload. Throws PackageError when it is malformed, when an entry's path
// is not a portable relative path or clashes with another's (see
// PortableNames), or when frames and sizes disagree.
Index decode_index(std::string_view bytes, uint64_t data_size);

// What keeps a path from being a portable relative path; kNone for one that is.
enum class PathFault {
  kNone,
  kEmptyOrTooLong,      // empty, over 4000 bytes, or a component over 255
  kNotUtf8,             // not well-formed UTF-8
  kEmptyComponent,      // starts or ends with '/', or holds "//"
  kDotComponent,        // a component "." or ".."
  kControlCharacter,    // U+0000..U+001F
  kForbiddenCharacter,  // one of \ : < > " | ? *
  kTrailingDotOrSpace,  // a component ending in '.' or ' ' (Windows drops them)
  kReservedName,        // a Windows device name, see below
};

// The one rule for the paths of packed files, the same on every system: a
// path is portable when it is well-formed UTF-8 of 1 to 4000 bytes whose
// '/'-separated components are each 1 to 255 bytes long, neither "." nor
// "..", free of control characters (U+0000..U+001F) and of \ : < > " | ? *,
// do not end in '.' or ' ', and are not a Windows device name: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM0..COM9 and LPT0..LPT9 (also with the
// superscript digits ¹ ² ³), in any case, alone or before a '.' (so "con.txt"
// and "Nul .txt" too). Such a path, joined to a folder, names a file inside
// that folder on Linux and on Windows alike: no drive, no root, no
// separator but '/', no alternate data stream, no device, and no name
// Windows would change. (Links are kept out by creating every component
// afresh, see unpacked_package.cc.)
PathFault portable_path_fault(std::string_view path);
inline bool is_portable_relative_path(std::string_view path) {
  return portable_path_fault(path) == PathFault::kNone;
}

// The paths of one section's files as a system that ignores case sees them.
// Two paths clash when, after simple Unicode case folding of each code point
// (ICU's u_foldCase with U_FOLD_CASE_DEFAULT: CaseFolding.txt's C and S
// mappings, which take ASCII and every cased script's letters to one form),
// they are equal, or one is a folder of the other: on Windows they would be
// one file, or a file where a folder must be. (Windows compares names by
// upper-casing each UTF-16 unit with a table of its own; folding takes those pairs together and a
// few more, such as the Kelvin sign and "k", which only makes the rule stricter.)
class PortableNames {
 public:
  // Adds `path`, a portable relative path, when it clashes with none added
  // before; returns whether it did.
  bool add(std::string_view path);

 private:
  std::unordered_set<std::string> files_, folders_;  // folded
};

}  // namespace tovix::package
