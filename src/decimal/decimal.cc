// Decimal values: parsing, the to-scientific-string form, and the single
// rounding step (`finish`) that every operation ends with.
#include "decimal/decimal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <limits>

namespace tovix {
namespace decimal_internal {
namespace {

// Powers 10^0 to 10^19; 10^19 is the largest power of ten a uint64_t holds. The last
// multiplication wraps, but the wrapped value is never stored.
constexpr std::array<uint64_t, 20> kSmallPowers = [] {
  std::array<uint64_t, 20> p{};
  uint64_t v = 1;
  for (auto& x : p) {
    x = v;
    v *= 10;
  }
  return p;
}();

// |v| modulo 2^64, read from its limbs (one limb on 64-bit builds).
uint64_t low_magnitude(const mpz_class& v) {
  // Zero has no limbs, so the loop is skipped and the result is 0. GMP keeps the sign apart from
  // the limbs, so -5 and 5 both give 5.
  uint64_t m = 0;
  const size_t limbs = mpz_size(v.get_mpz_t());
  for (size_t i = 0, shift = 0; i < limbs && shift < 64; ++i, shift += GMP_NUMB_BITS) {
    m |= static_cast<uint64_t>(mpz_getlimbn(v.get_mpz_t(), static_cast<mp_size_t>(i))) << shift;
  }
  return m;
}

// Drops the last k digits of c (k >= 1, c >= 0) and rounds by `mode`.
// Returns 0 when the dropped digits were all zero, 1 when c was rounded
// away from zero and -1 when it was truncated.
int round_off(mpz_class& c, int64_t k, Rounding mode, bool negative) {
  // The quotient stays in c and the remainder goes to r, so the modes below decide from r and the
  // last kept digit alone.
  mpz_class p = pow10(static_cast<uint64_t>(k));
  mpz_class r;
  mpz_tdiv_qr(c.get_mpz_t(), r.get_mpz_t(), c.get_mpz_t(), p.get_mpz_t());
  if (sgn(r) == 0) return 0;
  bool up = false;
  switch (mode) {
    case Rounding::kDown:
      break;
    case Rounding::kUp:
      up = true;
      break;
    case Rounding::kCeiling:
      up = !negative;
      break;
    case Rounding::kFloor:
      up = negative;
      break;
    case Rounding::kZeroFiveUp: {
      const unsigned long last = mpz_fdiv_ui(c.get_mpz_t(), 10);  // a digit
      // Truncated 1201 with k = 1 leaves 120, which becomes 121; 1211 leaves 121 and stays.
      up = last == 0 || last == 5;
      break;
    }
    case Rounding::kHalfUp:
    case Rounding::kHalfDown:
    case Rounding::kHalfEven: {
      // Comparing 2r with 10^k finds an exact half without a fraction. With k = 1, 125 leaves 12
      // and r = 5, a tie: half-even keeps the even 12, while 135 goes from 13 to 14.
      mpz_class twice = r * 2;
      int cmp = ::cmp(twice, p);
      if (cmp != 0) {
        up = cmp > 0;
      } else if (mode == Rounding::kHalfUp) {
        up = true;
      } else if (mode == Rounding::kHalfEven) {
        up = mpz_odd_p(c.get_mpz_t()) != 0;
      }
      break;
    }
  }
  if (up) {
    // The carry may add a digit (999 becomes 1000); finish() puts that right.
    c += 1;
    return 1;
  }
  return -1;
}

// The result of an overflow: infinity, or the largest finite number when
// the rounding mode rounds toward zero on this side.
Decimal overflow_result(bool negative, const DecimalContext& ctx) {
  bool to_infinity = true;
  switch (ctx.rounding) {
    case Rounding::kHalfEven:
    case Rounding::kHalfUp:
    case Rounding::kHalfDown:
    case Rounding::kUp:
      break;
    case Rounding::kCeiling:
      to_infinity = !negative;
      break;
    case Rounding::kFloor:
      to_infinity = negative;
      break;
    case Rounding::kDown:
    case Rounding::kZeroFiveUp:
      to_infinity = false;
      break;
  }
  if (to_infinity) return Decimal::infinity(negative);
  // As many nines as the precision, at the highest exponent: 999 x 10^etop for precision 3.
  mpz_class largest = pow10(static_cast<uint64_t>(ctx.precision)) - 1;
  return Decimal(negative, std::move(largest), ctx.etop());
}

}  // namespace

bool fits_int64(const mpz_class& v) {
  // This test must come first: low_magnitude() drops everything above 64 bits, so 2^64 would
  // otherwise look like 0.
  if (mpz_sizeinbase(v.get_mpz_t(), 2) > 64) return false;
  const uint64_t m = low_magnitude(v);
  constexpr uint64_t kTwo63 = uint64_t{1} << 63;
  return sgn(v) < 0 ? m <= kTwo63 : m < kTwo63;
}

int64_t to_int64(const mpz_class& v) {
  assert(fits_int64(v));
  const uint64_t m = low_magnitude(v);
  // Negating in unsigned arithmetic also handles a magnitude of 2^63, which has no positive
  // int64_t.
  return static_cast<int64_t>(sgn(v) < 0 ? 0 - m : m);
}

mpz_class from_uint64(uint64_t v) {
  mpz_class r;
  // Imports one 8-byte word in native byte order, so the result does not depend on the width of
  // unsigned long.
  mpz_import(r.get_mpz_t(), 1, -1, sizeof v, 0, 0, &v);
  return r;
}

mpz_class from_int64(int64_t v) {
  // The magnitude is taken in unsigned arithmetic because -INT64_MIN would overflow.
  mpz_class r = from_uint64(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
  if (v < 0) mpz_neg(r.get_mpz_t(), r.get_mpz_t());
  return r;
}

mpz_class pow10(uint64_t n) {
  // 10^10 and up do not fit the 32-bit unsigned long of mpz_set_ui on
  // Windows.
  if (n < kSmallPowers.size()) return from_uint64(kSmallPowers[n]);
  // n is a precision plus an operand's digit count at most; 10^(2^32) would
  // have over four billion digits.
  assert(n <= std::numeric_limits<unsigned long>::max());
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, static_cast<unsigned long>(n));
  return r;
}

// Expects c >= 0; zero counts as one digit. The bound of 20 keeps the index inside the table, and
// 10^19 itself correctly gives 20.
int64_t digit_count(const mpz_class& c) {
  if (mpz_sizeinbase(c.get_mpz_t(), 2) <= 64) {
    const uint64_t v = low_magnitude(c);
    int64_t n = 1;
    while (n < 20 && v >= kSmallPowers[n]) ++n;
    return n;
  }
  // mpz_sizeinbase is exact or one too large.
  int64_t n = static_cast<int64_t>(mpz_sizeinbase(c.get_mpz_t(), 10));
  if (c < pow10(static_cast<uint64_t>(n - 1))) --n;
  return n;
}

// Rounds c x 10^exp to the context's precision and exponent range, adding to ctx.flags without
// clearing earlier ones. exp_min is the lowest exponent at which the digits fit: for precision 3,
// 12345 x 10^0 gives exp_min 2, keeps 3 digits and becomes 123 x 10^2.
Decimal finish(bool negative, mpz_class c, int64_t exp, DecimalContext& ctx) {
  const int64_t etiny = ctx.etiny();
  const int64_t etop = ctx.etop();
  // Zero has no digits to round, so only its exponent is moved into range.
  if (sgn(c) == 0) {
    int64_t exp_max = ctx.clamp ? etop : ctx.emax;
    int64_t new_exp = std::min(std::max(exp, etiny), exp_max);
    if (new_exp != exp) ctx.flags |= kClamped;
    return Decimal(negative, std::move(c), new_exp);
  }
  int64_t len = digit_count(c);
  int64_t exp_min = len + exp - ctx.precision;
  if (exp_min > etop) {  // the adjusted exponent is above emax
    ctx.flags |= kOverflow | kInexact | kRounded;
    return overflow_result(negative, ctx);
  }
  const bool subnormal = exp_min < etiny;
  // Digits below etiny cannot be kept, so a subnormal result has fewer digits than the precision.
  if (subnormal) exp_min = etiny;

  if (exp < exp_min) {
    int64_t digits = len + exp - exp_min;  // digits kept
    if (digits < 0) {
      // Far below the last kept place: any nonzero digit there rounds the
      // same way as a single 1 just below it.
      c = 1;
      len = 1;
      digits = 0;
    }
    int changed = round_off(c, len - digits, ctx.rounding, negative);
    // With precision 3, 99951 rounds to 1000 x 10^2 and is stored as 100 x 10^3. When fewer digits
    // than the precision were kept, the extra digit still fits.
    if (changed > 0 && digits == ctx.precision && c == pow10(static_cast<uint64_t>(digits))) {
      c /= 10;  // the carry made one digit too many
      ++exp_min;
    }
    Decimal ans;
    // The carry can push a number past the top: with precision 3 and half-even, 9995 x 10^(etop-1)
    // becomes 100 x 10^(etop+1).
    if (exp_min > etop) {
      ctx.flags |= kOverflow;
      ans = overflow_result(negative, ctx);
    } else {
      ans = Decimal(negative, std::move(c), exp_min);
    }
    // Underflow needs a subnormal that lost nonzero digits; an exact one raises only kSubnormal.
    // Subnormal is judged before rounding, so it holds even if rounding up reaches a normal
    // number.
    if (changed != 0 && subnormal) ctx.flags |= kUnderflow;
    if (subnormal) ctx.flags |= kSubnormal;
    if (changed != 0) ctx.flags |= kInexact;
    ctx.flags |= kRounded;
    if (ans.is_zero()) ctx.flags |= kClamped;
    return ans;
  }
  if (subnormal) ctx.flags |= kSubnormal;
  if (ctx.clamp && exp > etop) {
    ctx.flags |= kClamped;
    // Pads with zeros without changing the value: 5 x 10^(etop+2) becomes 500 x 10^etop. The
    // digits still fit the precision because exp_min <= etop.
    c *= pow10(static_cast<uint64_t>(exp - etop));
    exp = etop;
  }
  return Decimal(negative, std::move(c), exp);
}

}  // namespace decimal_internal

using decimal_internal::digit_count;

Decimal Decimal::infinity(bool negative) {
  Decimal d;
  d.kind_ = Kind::kInfinite;
  d.negative_ = negative;
  return d;
}

Decimal Decimal::nan() {
  Decimal d;
  d.kind_ = Kind::kNaN;
  return d;
}

// The exponent of the first digit: 123 x 10^-2 gives -2 + 3 - 1 = 0.
int64_t Decimal::adjusted() const { return exponent_ + digit_count(coefficient_) - 1; }

// Keeps every digit, with no rounding to a context. "5." and ".5" are accepted; ".", spaces and
// trailing characters give nullopt.
std::optional<Decimal> Decimal::parse(std::string_view s) {
  bool negative = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string rest;
  for (size_t j = i; j < s.size(); ++j) {
    rest += static_cast<char>(std::tolower(static_cast<unsigned char>(s[j])));
  }
  if (rest == "inf" || rest == "infinity") return infinity(negative);
  if (rest == "nan") {
    Decimal d = nan();
    d.negative_ = negative;
    return d;
  }
  std::string digits;
  int64_t fraction_digits = 0;
  bool seen_point = false;
  for (; i < s.size(); ++i) {
    char ch = s[i];
    if (ch >= '0' && ch <= '9') {
      digits += ch;
      if (seen_point) ++fraction_digits;
    } else if (ch == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      exponent = exponent * 10 + (s[i] - '0');
      // Checked after each digit, so the next multiplication by 10 cannot overflow.
      if (exponent > 1'000'000'000'000'000) return std::nullopt;
    }
    if (exp_negative) exponent = -exponent;
  }
  Decimal d;
  d.negative_ = negative;
  // "12.50e3" becomes 1250 x 10^1, so trailing zeros survive.
  d.exponent_ = exponent - fraction_digits;
  mpz_set_str(d.coefficient_.get_mpz_t(), digits.c_str(), 10);
  return d;
}

std::string Decimal::to_sci_string() const {
  std::string out = negative_ ? "-" : "";
  if (kind_ == Kind::kInfinite) return out.append("Infinity");
  if (kind_ == Kind::kNaN) return out.append("NaN");
  const std::string digits = coefficient_.get_str();
  const int64_t len = static_cast<int64_t>(digits.size());
  const int64_t adj = exponent_ + len - 1;
  // Plain notation reaches down to 10^-6: 1 x 10^-6 prints as 0.000001, 1 x 10^-7 as 1E-7. A
  // positive exponent always takes the E form, which keeps it visible.
  if (exponent_ <= 0 && adj >= -6) {
    if (exponent_ == 0) return out.append(digits);
    if (len > -exponent_) {
      // 1234 with exponent -2 splits after 4 - 2 = 2 digits, giving 12.34.
      out.append(digits, 0, static_cast<size_t>(len + exponent_));
      out.push_back('.');
      return out.append(digits, static_cast<size_t>(len + exponent_));
    }
    out.append("0.");
    out.append(static_cast<size_t>(-exponent_ - len), '0');
    return out.append(digits);
  }
  out.push_back(digits[0]);
  if (len > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('E');
  // A negative adj brings its own minus sign; 12 x 10^3 has adj 4 and prints as 1.2E+4.
  if (adj > 0) out.push_back('+');
  return out.append(std::to_string(adj));
}

}  // namespace tovix
