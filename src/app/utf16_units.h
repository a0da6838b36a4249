// Characters in the UTF-16 units Tcl hands out (Tcl_GetUnicodeFromObj,
// Tcl_UtfToUniChar): with this Tcl build a character beyond the BMP (an
// emoji) is a surrogate pair, which counts as one character and is never
// split.
#pragma once

#include <tcl.h>

#include <cstddef>

namespace tovix {

inline bool is_high_surrogate(Tcl_UniChar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool is_low_surrogate(Tcl_UniChar unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Characters (code points) in the `length` units at `units`: a surrogate pair
// is one, a lone surrogate one too.
size_t count_characters(const Tcl_UniChar* units, size_t length);

}  // namespace tovix
