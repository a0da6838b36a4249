// Text normalisation (see normalize.h).
//
// Lower-casing goes through ICU only when some character could change under
// it. In the root locale the only context-dependent lower-case mapping is the
// final sigma, and U+03A3 itself changes when lower-cased, so a text none of
// whose characters changes (ASCII A-Z aside, which map one-to-one to a-z in
// every context) is its own full lower-case form. The engine tests check this
// claim against ICU for every code point.
#include "engine/similarity/normalize.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {
namespace {

// True when `c` changes under lower-casing and is not ASCII A-Z.
bool needs_icu_lower(char32_t c) {
  if (c < 0x80) return false;
  if (c >= 0x3000 && c < 0xA000) return false;  // CJK, kana, symbols: no case.
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED);
}

bool any_needs_icu_lower(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (needs_icu_lower(next_code_point(s, pos))) return true;
  }
  return false;
}

std::string icu_lower(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Calls emit(c) for every code point of the lower-cased text that is not
// deleted punctuation.
template <typename Emit>
void for_each_normalized(std::string_view text, Emit emit) {
  std::string_view s = strip(text);
  std::string lowered;
  bool ascii_mapping = true;
  if (any_needs_icu_lower(s)) {
    lowered = icu_lower(s);
    s = lowered;
    ascii_mapping = false;
  }
  for (size_t pos = 0; pos < s.size();) {
    char32_t c = next_code_point(s, pos);
    if (ascii_mapping && c >= U'A' && c <= U'Z') c += U'a' - U'A';
    if (!is_normalize_punctuation(c)) emit(c);
  }
}

}  // namespace

std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_normalized(text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

void normalize_to_code_points(std::string_view text, std::u32string& out) {
  // The common case in one pass, writing into room made up front (a text
  // has no more code points than bytes): no character needs ICU. Should one
  // turn up, the general path starts over.
  const std::string_view s = strip(text);
  out.resize(s.size());
  char32_t* w = out.data();
  size_t n = 0;
  for (size_t pos = 0; pos < s.size();) {
    char32_t c = next_code_point(s, pos);
    if (needs_icu_lower(c)) {
      out.clear();
      for_each_normalized(text, [&](char32_t d) { out.push_back(d); });
      return;
    }
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    if (!is_normalize_punctuation(c)) w[n++] = c;
  }
  out.resize(n);
}

}  // namespace tovix
