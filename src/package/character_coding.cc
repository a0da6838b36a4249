// The two-byte character coding of packed text (see character_coding.h).
#include "package/character_coding.h"

#include <algorithm>
#include <cstring>

#include "package/character_coding_simd.h"
#include "package/package_format.h"

namespace tovix::package {
namespace {

constexpr std::array<unsigned char, CharacterCoding::kLeadBytes> kLeads = {
    0xC0, 0xC1, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// A byte's rank among the lead bytes, or -1 for a byte that stands for itself.
constexpr std::array<int, 256> kLeadRank = [] {
  std::array<int, 256> rank{};
  rank.fill(-1);
  for (size_t i = 0; i < kLeads.size(); ++i) rank[kLeads[i]] = static_cast<int>(i);
  return rank;
}();

bool three_byte_code_point(char32_t c) {
  return c >= 0x800 && c <= 0xFFFF && (c < 0xD800 || c > 0xDFFF);
}

// The code point of the three-byte sequence at `s`, or 0 when it is not one
// (0 is never a three-byte code point). An overlong or surrogate form gives a
// value outside the table, so it is never coded.
char32_t three_byte_sequence(const unsigned char* s) {
  if ((s[0] & 0xF0) != 0xE0 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
  return char32_t{s[0] & 0x0Fu} << 12 | char32_t{s[1] & 0x3Fu} << 6 | char32_t{s[2] & 0x3Fu};
}

}  // namespace

CharacterCoding::CharacterCoding(std::vector<char16_t> characters)
    : characters_(std::move(characters)),
      code_of_(0x10000, 0),
      expansion_(kLeadBytes * 256, Expansion{{}, 0}) {
  if (characters_.size() > kMaxCharacters)
    throw PackageError("the package's character table is too long");
  for (size_t i = 0; i < kLeadBytes; ++i)
    expansion_[i] = Expansion{{static_cast<char>(kLeads[i])}, 1};
  for (size_t i = 0; i < characters_.size(); ++i) {
    const char32_t c = characters_[i];
    if (!three_byte_code_point(c) || code_of_[c] != 0)
      throw PackageError("the package's character table is corrupt");
    const auto code = static_cast<uint16_t>(kLeadBytes + i);
    code_of_[c] = code;
    expansion_[code] =
        Expansion{{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F))},
                  3};
  }
  code_limit_ = static_cast<uint32_t>(kLeadBytes + characters_.size());
  code_words_.assign(kLeadBytes * 256, 0);
  for (uint32_t code = 0; code < code_limit_; ++code)
    std::memcpy(&code_words_[code], expansion_[code].bytes, expansion_[code].length);
}

bool CharacterCoding::available(Path path) {
  switch (path) {
    case Path::kAvx512:
      return coding_simd::avx512_available();
    case Path::kAvx2:
      return coding_simd::avx2_available();
    case Path::kScalar:
      return true;
  }
  return false;
}

CharacterCoding::Path CharacterCoding::best_path() {
  static const Path best = available(Path::kAvx512) ? Path::kAvx512
                           : available(Path::kAvx2) ? Path::kAvx2
                                                    : Path::kScalar;
  return best;
}

void CharacterCoding::encode(std::string_view text, std::string& out) const {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  out.reserve(out.size() + n);
  auto put_code = [&out](unsigned code) {
    out.push_back(static_cast<char>(kLeads[code >> 8]));
    out.push_back(static_cast<char>(code & 0xFF));
  };
  for (size_t i = 0; i < n;) {
    if (s[i] >= 0xE0 && i + 2 < n) {
      if (const uint16_t code = code_of_[three_byte_sequence(s + i)]; code != 0) {
        put_code(code);
        i += 3;
        continue;
      }
    }
    if (kLeadRank[s[i]] >= 0)
      put_code(static_cast<unsigned>(kLeadRank[s[i]]));
    else
      out.push_back(static_cast<char>(s[i]));
    ++i;
  }
}

size_t CharacterCoding::Decoder::decode(std::string_view coded, char* out, Path path) {
  const auto* s = reinterpret_cast<const unsigned char*>(coded.data());
  const size_t n = coded.size();
  const size_t room = max_decoded(n);
  size_t i = 0, o = 0;
  // A code cut by the end of the last piece first.
  if (pending_lead_ >= 0 && n > 0 && !decode_units(s, n, 1, out, i, o)) return kUnknownCode;
  switch (path) {
    case Path::kAvx512: {
      const coding_simd::Cursor at = coding_simd::decode_blocks_avx512(
          s, n, out, room, {i, o}, coding_.code_words_.data(), coding_.code_limit_);
      i = at.in;
      o = at.out;
      break;
    }
    case Path::kAvx2: {
      // Runs of plain bytes (ASCII text) 32 at a time; between them, a
      // stretch one unit at a time before looking again, longer each time
      // the look finds no run (as in Chinese text).
      size_t stretch = 64;
      for (;;) {
        const coding_simd::Cursor at = coding_simd::copy_plain_blocks_avx2(s, n, out, room, {i, o});
        stretch = at.in == i ? std::min<size_t>(2 * stretch, 4096) : 64;
        i = at.in;
        o = at.out;
        if (n - i < stretch + 64) break;
        if (!decode_units(s, n, i + stretch, out, i, o)) return kUnknownCode;
      }
      break;
    }
    case Path::kScalar:
      break;
  }
  return decode_units(s, n, n, out, i, o) ? o : kUnknownCode;
}

bool CharacterCoding::Decoder::decode_units(const unsigned char* s, size_t n, size_t end, char* out,
                                            size_t& i, size_t& o) {
  const Expansion* expansion = coding_.expansion_.data();
  static_assert(sizeof(Expansion) == 4);
  // An expansion read as one little-endian word: its bytes in the low three
  // bytes, its length in the top one.
  auto word = [expansion](int rank, unsigned second) {
    uint32_t w;
    std::memcpy(&w, &expansion[static_cast<unsigned>(rank) * 256 + second], sizeof w);
    return w;
  };
  auto put = [&](int rank, unsigned second) {
    const uint32_t w = word(rank, second);
    std::memcpy(out + o, &w, kMaxExpansion);
    o += w >> 24;
    return (w >> 24) != 0;
  };
  if (pending_lead_ >= 0 && i < end) {
    if (!put(pending_lead_, s[i])) return false;
    pending_lead_ = -1;
    ++i;
  }
  while (i < end) {
    // Chinese text is mostly codes, one after another: four at a time, their
    // table words fetched independently of each other, while all four stand
    // for three-byte characters (lengths are 0, 1 or 3, so the lengths'
    // AND is 3 only then). Each word is stored whole, one byte beyond its
    // character, which the next overwrites: the last reaches one byte past
    // the 12 written, within max_decoded's room.
    if (i + 8 <= n) {
      const int r0 = kLeadRank[s[i]], r1 = kLeadRank[s[i + 2]], r2 = kLeadRank[s[i + 4]],
                r3 = kLeadRank[s[i + 6]];
      if ((r0 | r1 | r2 | r3) >= 0) {
        const uint32_t w0 = word(r0, s[i + 1]), w1 = word(r1, s[i + 3]), w2 = word(r2, s[i + 5]),
                       w3 = word(r3, s[i + 7]);
        if (((w0 & w1 & w2 & w3) >> 24) == 3) {
          std::memcpy(out + o, &w0, 4);
          std::memcpy(out + o + 3, &w1, 4);
          std::memcpy(out + o + 6, &w2, 4);
          std::memcpy(out + o + 9, &w3, 4);
          o += 12;
          i += 8;
          continue;
        }
      }
    }
    const int rank = kLeadRank[s[i]];
    if (rank < 0) {
      out[o++] = static_cast<char>(s[i++]);
    } else if (i + 1 == n) {
      pending_lead_ = rank;
      ++i;
    } else {
      if (!put(rank, s[i + 1])) return false;
      i += 2;
    }
  }
  return true;
}

void CharacterCount::add(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if (s[i] >= 0xE0) {
      if (const char32_t c = three_byte_sequence(s + i); three_byte_code_point(c)) {
        ++counts_[c];
        i += 2;
      }
    }
}

std::vector<char16_t> CharacterCount::most_frequent(size_t limit) const {
  std::vector<char16_t> seen;
  for (size_t c = 0; c < counts_.size(); ++c)
    if (counts_[c] > 1) seen.push_back(static_cast<char16_t>(c));
  std::stable_sort(seen.begin(), seen.end(),
                   [&](char16_t a, char16_t b) { return counts_[a] > counts_[b]; });
  if (seen.size() > limit) seen.resize(limit);
  return seen;
}

}  // namespace tovix::package
