// Strict UTF-8 validation and conversions (see utf8.h).
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

#include "text/utf8_avx2.h"

namespace tovix {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when the bytes
// there do not start one. Follows table 3-7 of the Unicode standard.
size_t sequence_length(const unsigned char* s, size_t i, size_t n) {
  unsigned char c = s[i];
  if (c < 0x80) return 1;
  // The bounds test comes before the read, so a sequence cut short by the end of the input fails
  // here instead of reading past it.
  auto cont = [&](size_t k, unsigned char lo, unsigned char hi) {
    return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  // E0 followed by 80..9F would encode a value below U+0800, which already fits in two bytes, so
  // the second byte starts at A0.
  if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
  // ED A0 80 would decode to U+D800, the first surrogate, so the second byte stops at 9F.
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3)
    return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  // F4 90 80 80 would be U+110000, one past the last code point, hence the limit of 8F.
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // Below one 64-byte block the vector set-up costs more than it saves.
  if (bytes.size() >= 64 && avx2_available()) return is_valid_utf8_avx2(bytes);
  return is_valid_utf8_scalar(bytes);
}

bool is_valid_utf8_scalar(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Fast path: eight ASCII bytes at a time.
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      // The mask picks the top bit of each byte, so the test gives the same answer in either byte
      // order.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Common three-byte case (CJK) checked inline.
    if (c >= 0xE1 && c <= 0xEC && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      // Leads E1..EC put no extra limit on the second byte, so the two mask tests accept exactly
      // what sequence_length would.
      i += 3;
      continue;
    }
    size_t len = sequence_length(s, i, n);
    // A zero length has to end the loop, since i would never advance.
    if (len == 0) return false;
    i += len;
  }
  return true;
}

size_t count_code_points(std::string_view bytes) {
  size_t count = 0;
  // Continuation bytes are skipped, so each character counts once, at its first byte: C3 A9 adds
  // 1.
  for (char c : bytes) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits are 2, the middle 6 are 02 and the low 6 are 2C.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string to_code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  // next_code_point moves pos forward itself and reads continuation bytes without a bounds check,
  // so the input must be valid.
  for (size_t pos = 0; pos < bytes.size();) out.push_back(next_code_point(bytes, pos));
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  // Three bytes cover code points up to U+FFFF; a text with many four-byte characters can still
  // make the string grow.
  out.reserve(cps.size() * 3);
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

std::string repair_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    size_t len = sequence_length(s, i, n);
    if (len > 0) {
      out.append(bytes.data() + i, len);
      i += len;
      continue;
    }
    // Maximal subpart: the lead byte plus the continuation bytes that were
    // still allowed by table 3-7 before the sequence broke off.
    size_t j = i + 1;
    unsigned char c = s[i];
    size_t want = (c >= 0xC2 && c <= 0xDF)   ? 1
                  : (c >= 0xE0 && c <= 0xEF) ? 2
                  : (c >= 0xF0 && c <= 0xF4) ? 3
                                             : 0;
    if (want > 0) {
      // Only the first continuation byte has a narrowed range; the loop widens it again after one
      // step. E7 9A 41 stops at 41 and gives one U+FFFD, then A. In ED A0 80 the A0 is refused at
      // once, so each of the three bytes gets its own U+FFFD.
      unsigned char lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      for (size_t k = 0; k < want && j < n && s[j] >= lo && s[j] <= hi; ++k) {
        ++j;
        lo = 0x80;
        hi = 0xBF;
      }
    }
    out += "\xEF\xBF\xBD";
    // j is at least i + 1, so the loop always advances, and the byte that broke the sequence is
    // examined again as a possible start.
    i = j;
  }
  return out;
}

}  // namespace tovix
