// Whitespace classification, stripping and ASCII letter tests (see whitespace.h).
#include "text/whitespace.h"

#include "text/utf8.h"

namespace tovix {

// pos must lie inside the text and on the first byte of a character.
size_t whitespace_length_at(std::string_view text, size_t pos) {
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return is_whitespace(c) ? 1 : 0;
  // Only lead bytes C2, E1, E2 and E3 can begin a non-ASCII whitespace character.
  if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return 0;
  size_t next = pos;
  char32_t cp = next_code_point(text, next);
  // next has moved past the character, so the difference is its byte length: 3 for U+3000, stored
  // as E3 80 80.
  return is_whitespace(cp) ? next - pos : 0;
}

std::string_view strip(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = whitespace_length_at(text, begin);
    if (len == 0) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end;
    // Only start moves here; end follows once the character proves to be whitespace. Text that is
    // all whitespace leaves begin at the end, so this loop never runs and the result is empty.
    char32_t cp = prev_code_point(text, start);
    if (!is_whitespace(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {
constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

bool is_letters_only(std::string_view text) {
  // Without this test an empty text would pass the loop and count as letters.
  if (text.empty()) return false;
  for (char c : text)
    if (!is_ascii_letter(c)) return false;
  return true;
}

bool has_ascii_letter(std::string_view text) {
  for (char c : text)
    if (is_ascii_letter(c)) return true;
  return false;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes of multibyte characters lie outside A-Z, so they stay intact and the length never
  // changes.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tovix
