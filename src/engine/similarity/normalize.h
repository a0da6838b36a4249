// Text normalisation for the similarity search: strip, full lower-casing,
// removal of thirteen punctuation characters.
//
// `normalize` is what both sides of a similarity comparison go through before
// the ratio is computed, so that letter case, surrounding whitespace and the
// common sentence punctuation do not count.
#pragma once

#include <string>
#include <string_view>

namespace tovix {

// True for the thirteen characters that normalisation deletes:
// ，。！？,.!?；;：:、
constexpr bool is_normalize_punctuation(char32_t c) {
  switch (c) {
    case U'\uFF0C':
    case U'\u3002':
    case U'\uFF01':
    case U'\uFF1F':
    case U',':
    case U'.':
    case U'!':
    case U'?':
    case U'\uFF1B':
    case U';':
    case U'\uFF1A':
    case U':':
    case U'\u3001':
      return true;
    default:
      return false;
  }
}

// Takes valid UTF-8. Strips whitespace at both ends, lower-cases the whole
// text with the Unicode default full lower-casing (root locale: "İ" becomes two
// characters, a final sigma becomes "ς"), then deletes every punctuation
// character listed above. Nothing else is changed.
std::string normalize(std::string_view text);

// True when normalisation keeps `c` as it is wherever it stands: it is not
// deleted punctuation and lower-casing leaves it alone in any context.
// (Whitespace counts as kept: `normalize` only removes it at the ends.)
bool normalize_keeps(char32_t c);

// The same as `normalize`, delivered as code points into `out` (replacing its
// content). Used by the search, which works on code points.
void normalize_to_code_points(std::string_view text, std::u32string& out);

}  // namespace tovix
