// The whitespace every layer shares, stripping, and the ASCII letter tests.
//
// Whitespace is exactly 29 characters: U+0009..U+000D, U+001C..U+001F, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000 (general category Zs, or bidirectional class WS, B or S). U+FEFF and
// U+200B are not whitespace. All functions take valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tovix {

constexpr bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Byte length of the whitespace character starting at text[pos], or 0 when
// the character there is not whitespace.
size_t whitespace_length_at(std::string_view text, size_t pos);

// Removes whitespace at both ends only; the result views `text`.
std::string_view strip(std::string_view text);

// One or more of A-Z and a-z, and nothing else.
bool is_letters_only(std::string_view text);

// True when any character is one of A-Z or a-z.
bool has_ascii_letter(std::string_view text);

// Maps A-Z to a-z and leaves every other byte alone.
std::string ascii_lower(std::string_view text);

}  // namespace tovix
