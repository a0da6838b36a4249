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

#include <array>
#include <cstdint>

#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {
namespace {

// What the fast path does with a character.
enum CharClass : uint8_t {
  kKeep,        // kept as it is
  kDrop,        // one of the deleted punctuation marks
  kAsciiUpper,  // A-Z: kept, lower-cased by adding 0x20
  kNeedsIcu,    // changes under lower-casing: the text goes through ICU
};

CharClass classify(char32_t c) {
  if (c >= U'A' && c <= U'Z') return kAsciiUpper;
  if (is_normalize_punctuation(c)) return kDrop;
  if (c >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED))
    return kNeedsIcu;
  return kKeep;
}

// The class of every BMP character, worked out once: one table read per
// character instead of an ICU property lookup for every non-ASCII one.
const std::array<CharClass, 0x10000>& bmp_classes() {
  static const auto* const table = [] {
    auto* t = new std::array<CharClass, 0x10000>;
    for (char32_t c = 0; c < 0x10000; ++c) (*t)[c] = classify(c);
    return t;
  }();
  return *table;
}

CharClass class_of(char32_t c) { return c < 0x10000 ? bmp_classes()[c] : classify(c); }

// True when `c` changes under lower-casing and is not ASCII A-Z.
bool needs_icu_lower(char32_t c) { return class_of(c) == kNeedsIcu; }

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

bool normalize_keeps(char32_t c) { return class_of(c) == kKeep; }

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
  const std::array<CharClass, 0x10000>& classes = bmp_classes();
  for (size_t pos = 0; pos < s.size();) {
    const char32_t c = next_code_point(s, pos);
    switch (c < 0x10000 ? classes[c] : classify(c)) {
      case kKeep:
        w[n++] = c;
        break;
      case kAsciiUpper:
        w[n++] = c + (U'a' - U'A');
        break;
      case kDrop:
        break;
      case kNeedsIcu:
        out.clear();
        for_each_normalized(text, [&](char32_t d) { out.push_back(d); });
        return;
    }
  }
  out.resize(n);
}

}  // namespace tovix
