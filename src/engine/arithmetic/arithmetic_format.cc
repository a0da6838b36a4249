// Result text of arithmetic replies (see arithmetic_format.h).
#include "engine/arithmetic/arithmetic_format.h"

namespace tovix {

using decimal_internal::digit_count;
using decimal_internal::pow10;

namespace {
constexpr int64_t kDecimals = 50;
}  // namespace

std::string format_arithmetic_result(const Decimal& value) {
  std::string out = value.negative() ? "-" : "";
  if (value.is_infinite()) return out.append("Infinity");
  if (value.is_nan()) return out.append("NaN");  // evaluation never yields one
  mpz_class c = value.coefficient();
  int64_t exp = value.exponent();
  if (exp < -kDecimals) {
    const int64_t drop = -kDecimals - exp;
    // Answering here also spares building a power of ten with hundreds of thousands of digits when
    // the exponent is very low.
    if (drop > digit_count(c)) {
      c = 0;  // below half a unit of the 50th decimal
    } else {
      mpz_class unit = pow10(static_cast<uint64_t>(drop));
      mpz_class r;
      mpz_tdiv_qr(c.get_mpz_t(), r.get_mpz_t(), c.get_mpz_t(), unit.get_mpz_t());
      // Doubling the remainder keeps the tie test in integers. With exponent -51, coefficient 25
      // leaves 2 remainder 5, a tie that stays at even 2, while 35 goes from 3 to 4.
      int half = cmp(mpz_class(r * 2), unit);
      if (half > 0 || (half == 0 && mpz_odd_p(c.get_mpz_t()))) c += 1;
    }
    exp = -kDecimals;
  }
  std::string digits = c.get_str();
  if (exp >= 0) {
    out.append(digits);
    // Zero takes no padding, so 0 with exponent 3 prints "0", not "0000".
    if (sgn(c) != 0) out.append(static_cast<size_t>(exp), '0');
    return out;
  }
  const size_t fraction = static_cast<size_t>(-exp);
  // Guarantees a digit before the point: "5" with fraction 3 becomes "0005", printed as "0.005".
  if (digits.size() <= fraction) digits.insert(0, fraction + 1 - digits.size(), '0');
  const size_t point = digits.size() - fraction;
  // Trimming stops at the point, so zeros of the integer part survive: "1000" with fraction 2
  // gives "10".
  size_t end = digits.size();
  while (end > point && digits[end - 1] == '0') --end;
  out.append(digits, 0, point);
  if (end > point) {
    out.push_back('.');
    out.append(digits, point, end - point);
  }
  return out;
}

}  // namespace tovix
