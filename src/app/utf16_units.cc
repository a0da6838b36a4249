// Counting characters in Tcl's UTF-16 units (see utf16_units.h).
#include "app/utf16_units.h"

namespace tovix {

size_t count_characters(const Tcl_UniChar* units, size_t length) {
  size_t count = 0;
  for (size_t k = 0; k < length; ++k) {
    if (is_high_surrogate(units[k]) && k + 1 < length && is_low_surrogate(units[k + 1])) ++k;
    ++count;
  }
  return count;
}

}  // namespace tovix
