// Writes an arithmetic result for the reply.
#pragma once

#include <string>

#include "decimal/decimal.h"

namespace tovix {

// "Infinity" or "-Infinity"; a finite value rounded half-even to 50 digits
// after the point (the integer part is kept whole, however long), in plain
// notation with a leading "-" when negative (negative zero included), then
// without trailing zeros after the point and without a bare trailing point.
std::string format_arithmetic_result(const Decimal& value);

}  // namespace tovix
