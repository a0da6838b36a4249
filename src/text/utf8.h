// Strict UTF-8: validation, decoding and encoding of code points.
//
// Well-formed UTF-8 is exactly what the Unicode standard (table 3-7) allows:
// no overlong forms, no encoded surrogates U+D800..U+DFFF, nothing above
// U+10FFFF, no truncated sequences and no stray continuation bytes. U+0000 and
// noncharacters are well formed. Every other text helper assumes its input has
// passed `is_valid_utf8`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovix {

// True when `bytes` is well-formed UTF-8. Uses the AVX2 validator
// (text/utf8_avx2.h) on inputs of 64 bytes or more when the processor has
// AVX2, and the scalar validator otherwise.
bool is_valid_utf8(std::string_view bytes);

// The byte-at-a-time validator: the reference the vector validator must agree
// with, the fallback on processors without AVX2, and the one used for short
// inputs and for the last partial block.
bool is_valid_utf8_scalar(std::string_view bytes);

// Decodes the code point starting at `bytes[pos]` of valid UTF-8 and advances
// `pos` past it.
inline char32_t next_code_point(std::string_view bytes, size_t& pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned char c = s[pos];
  if (c < 0x80) {
    ++pos;
    return c;
  }
  if (c < 0xE0) {
    char32_t cp = (char32_t(c & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    pos += 2;
    return cp;
  }
  if (c < 0xF0) {
    char32_t cp =
        (char32_t(c & 0x0F) << 12) | (char32_t(s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    pos += 3;
    return cp;
  }
  char32_t cp = (char32_t(c & 0x07) << 18) | (char32_t(s[pos + 1] & 0x3F) << 12) |
                (char32_t(s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
  pos += 4;
  return cp;
}

// Decodes the code point that ends just before `bytes[end]` and moves `end`
// back to its first byte.
inline char32_t prev_code_point(std::string_view bytes, size_t& end) {
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) --start;
  size_t pos = start;
  char32_t cp = next_code_point(bytes, pos);
  end = start;
  return cp;
}

// Number of code points in valid UTF-8.
size_t count_code_points(std::string_view bytes);

// Appends the UTF-8 form of `cp` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

// Decodes valid UTF-8 into code points.
std::u32string to_code_points(std::string_view bytes);

// Encodes code points as UTF-8.
std::string to_utf8(std::u32string_view cps);

// Replaces every maximal ill-formed subsequence by U+FFFD, as the Unicode
// standard recommends; valid input is returned unchanged.
std::string repair_utf8(std::string_view bytes);

}  // namespace tovix
