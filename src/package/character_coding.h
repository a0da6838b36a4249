// A reversible coding that writes a package's most frequent three-byte UTF-8
// characters (CJK ideographs and punctuation) in two bytes. zstd packs the
// coded Chinese text about a tenth smaller than the UTF-8 it stands for, and
// the coding undoes at one to three GB/s (64 bytes at a time with AVX-512),
// on the way from the decompressor into the loader's memory.
//
// A code is two bytes: a lead byte that never occurs in UTF-8 (C0, C1 and
// F5..FF, thirteen of them), then any byte; its number is the lead's rank
// times 256 plus that byte. Codes 0..12 stand for the thirteen lead bytes
// themselves, so any bytes at all, valid UTF-8 or not, come back exactly;
// codes from 13 on stand for the table's characters in order. Every other
// byte stands for itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::package {

class CharacterCoding {
 public:
  static constexpr size_t kLeadBytes = 13;
  static constexpr size_t kMaxCharacters = kLeadBytes * 256 - kLeadBytes;
  // The most bytes a code can stand for, and so the room decode() may need
  // beyond its output: it writes whole codes.
  static constexpr size_t kMaxExpansion = 3;

  // `characters` in code order: each a code point written in three UTF-8
  // bytes (U+0800..U+FFFF, not a surrogate), none twice, at most
  // kMaxCharacters. Throws PackageError otherwise.
  explicit CharacterCoding(std::vector<char16_t> characters);

  const std::vector<char16_t>& characters() const { return characters_; }

  // Appends the coding of `text` to `out`.
  void encode(std::string_view text, std::string& out) const;

  // The ways a decoder can undo the coding, fastest first: 64 coded bytes at
  // a time with AVX-512 (VBMI2); runs of 32 plain bytes copied at once with
  // AVX2; one code or byte at a time on any processor. All write the same
  // bytes and refuse the same pieces, however the stream is cut.
  enum class Path { kAvx512, kAvx2, kScalar };
  // True when the running processor can take `path` (checked once).
  static bool available(Path path);
  // The fastest path the running processor can take.
  static Path best_path();

  // Undoes the coding of one stream that arrives in pieces (a code may be
  // cut between two of them).
  class Decoder {
   public:
    explicit Decoder(const CharacterCoding& coding) : coding_(coding) {}
    // Writes the bytes `coded` stands for to `out`, which must have room for
    // max_decoded(coded.size()) bytes, and returns how many it wrote; or
    // returns kUnknownCode when the piece holds a code with no meaning. It
    // may write anywhere in that room, beyond the bytes it returns.
    size_t decode(std::string_view coded, char* out) { return decode(coded, out, best_path()); }
    // The same on a given path, which must be available().
    size_t decode(std::string_view coded, char* out, Path path);
    // True when the stream so far does not end inside a code.
    bool complete() const { return pending_lead_ < 0; }

   private:
    // Decodes s[i..n), one code or plain byte at a time, into out[o..] until
    // i reaches `end` (it may pass it by a few whole codes), moving i and o;
    // false on a code with no meaning. A lead byte that ends s is kept for
    // the next piece.
    bool decode_units(const unsigned char* s, size_t n, size_t end, char* out, size_t& i,
                      size_t& o);

    const CharacterCoding& coding_;
    int pending_lead_ = -1;  // the rank of a lead byte that ended the last piece
  };
  static constexpr size_t kUnknownCode = SIZE_MAX;
  static constexpr size_t max_decoded(size_t coded_bytes) {
    return (coded_bytes + 1) / 2 * kMaxExpansion + kMaxExpansion;
  }

 private:
  // What one code stands for: `length` bytes (0 for a code with no meaning).
  struct Expansion {
    char bytes[kMaxExpansion];
    uint8_t length;
  };

  std::vector<char16_t> characters_;
  std::vector<uint16_t> code_of_;     // by code point: its code, 0 when not in the table
  std::vector<Expansion> expansion_;  // by code number
  // What each code stands for, for the vector path: by code number, its
  // bytes in order from the low one and the unused ones 0 (so a nonzero
  // second byte means three); 0 for a code with no meaning.
  std::vector<uint32_t> code_words_;
  // The first code with no meaning: 13 + the table's length.
  uint32_t code_limit_ = 0;
};

// Counts the three-byte characters of a text, to choose the coding's table.
class CharacterCount {
 public:
  void add(std::string_view text);
  // The characters seen more than once, most frequent first (ties in code
  // point order), at most `limit` of them.
  std::vector<char16_t> most_frequent(size_t limit) const;

 private:
  std::vector<uint64_t> counts_ = std::vector<uint64_t>(0x10000, 0);
};

}  // namespace tovix::package
