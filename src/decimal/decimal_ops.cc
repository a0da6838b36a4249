// The basic decimal operations: plus, minus, add, subtract, multiply, divide
// and divide-integer. Each works on the exact operands and rounds once.
#include <algorithm>
#include <utility>

#include "decimal/decimal.h"

namespace tovix {

using decimal_internal::digit_count;
using decimal_internal::finish;
using decimal_internal::pow10;

namespace {

Decimal invalid(DecimalContext& ctx) {
  ctx.flags |= kInvalidOperation;
  return Decimal::nan();
}

Decimal with_sign(const Decimal& a, bool negative) {
  if (a.is_infinite()) return Decimal::infinity(negative);
  return Decimal(negative, a.coefficient(), a.exponent());
}

// A quiet NaN operand gives a NaN result.
bool any_nan(const Decimal& a, const Decimal& b) { return a.is_nan() || b.is_nan(); }

}  // namespace

Decimal plus(const Decimal& a, DecimalContext& ctx) {
  if (a.is_nan() || a.is_infinite()) return a;
  // +(-0) is 0, except when rounding toward negative infinity.
  bool negative = a.negative() && !(a.is_zero() && ctx.rounding != Rounding::kFloor);
  return finish(negative, a.coefficient(), a.exponent(), ctx);
}

Decimal minus(const Decimal& a, DecimalContext& ctx) {
  if (a.is_nan()) return a;
  if (a.is_infinite()) return Decimal::infinity(!a.negative());
  // -(0) is 0, not -0, except when rounding toward negative infinity.
  bool negative = !a.negative();
  if (a.is_zero() && ctx.rounding != Rounding::kFloor) negative = false;
  return finish(negative, a.coefficient(), a.exponent(), ctx);
}

Decimal add(const Decimal& a, const Decimal& b, DecimalContext& ctx) {
  if (any_nan(a, b)) return Decimal::nan();
  if (a.is_infinite()) {
    if (b.is_infinite() && a.negative() != b.negative()) return invalid(ctx);
    return a;
  }
  if (b.is_infinite()) return b;

  const int64_t prec = ctx.precision;
  int64_t exp = std::min(a.exponent(), b.exponent());
  const bool negative_zero = ctx.rounding == Rounding::kFloor && a.negative() != b.negative();
  if (a.is_zero() && b.is_zero()) {
    bool negative = (a.negative() && b.negative()) || negative_zero;
    return finish(negative, 0, exp, ctx);
  }
  if (a.is_zero() || b.is_zero()) {
    // The sum is the other operand, brought toward the smaller exponent but
    // never further than the precision needs.
    const Decimal& other = a.is_zero() ? b : a;
    exp = std::max(exp, other.exponent() - prec - 1);
    mpz_class c = other.coefficient() * pow10(static_cast<uint64_t>(other.exponent() - exp));
    return finish(other.negative(), std::move(c), exp, ctx);
  }

  // Align the exponents. When one operand lies wholly below the rounding
  // place of the other, it is replaced by a single 1 just below that place:
  // the rounded sum is the same and the alignment stays small.
  const bool a_larger = a.exponent() >= b.exponent();
  const Decimal& big = a_larger ? a : b;
  const Decimal& small = a_larger ? b : a;
  mpz_class big_c = big.coefficient();
  mpz_class small_c = small.coefficient();
  int64_t small_exp = small.exponent();
  const int64_t big_len = digit_count(big_c);
  const int64_t floor_exp = big.exponent() + std::min<int64_t>(-1, big_len - prec - 2);
  if (digit_count(small_c) + small_exp - 1 < floor_exp) {
    small_c = 1;
    small_exp = floor_exp;
  }
  big_c *= pow10(static_cast<uint64_t>(big.exponent() - small_exp));
  exp = small_exp;

  bool big_negative = big.negative();
  bool small_negative = small.negative();
  mpz_class sum;
  bool negative;
  if (big_negative == small_negative) {
    sum = big_c + small_c;
    negative = big_negative;
  } else {
    int c = cmp(big_c, small_c);
    if (c == 0) return finish(negative_zero, 0, exp, ctx);
    if (c > 0) {
      sum = big_c - small_c;
      negative = big_negative;
    } else {
      sum = small_c - big_c;
      negative = small_negative;
    }
  }
  return finish(negative, std::move(sum), exp, ctx);
}

Decimal subtract(const Decimal& a, const Decimal& b, DecimalContext& ctx) {
  if (any_nan(a, b)) return Decimal::nan();
  return add(a, with_sign(b, !b.negative()), ctx);
}

Decimal multiply(const Decimal& a, const Decimal& b, DecimalContext& ctx) {
  if (any_nan(a, b)) return Decimal::nan();
  const bool negative = a.negative() != b.negative();
  if (a.is_infinite() || b.is_infinite()) {
    if (a.is_zero() || b.is_zero()) return invalid(ctx);
    return Decimal::infinity(negative);
  }
  return finish(negative, a.coefficient() * b.coefficient(), a.exponent() + b.exponent(), ctx);
}

Decimal divide(const Decimal& a, const Decimal& b, DecimalContext& ctx) {
  if (any_nan(a, b)) return Decimal::nan();
  const bool negative = a.negative() != b.negative();
  if (a.is_infinite()) {
    if (b.is_infinite()) return invalid(ctx);
    return Decimal::infinity(negative);
  }
  if (b.is_infinite()) {
    ctx.flags |= kClamped;
    return Decimal(negative, 0, ctx.etiny());
  }
  if (b.is_zero()) {
    if (a.is_zero()) return invalid(ctx);  // division undefined
    ctx.flags |= kDivisionByZero;
    return Decimal::infinity(negative);
  }
  const int64_t ideal_exp = a.exponent() - b.exponent();
  if (a.is_zero()) return finish(negative, 0, ideal_exp, ctx);

  // A quotient of precision+1 digits; a nonzero remainder is folded into the
  // last digit (made not 0 or 5) so that rounding sees it as sticky.
  const int64_t shift =
      digit_count(b.coefficient()) - digit_count(a.coefficient()) + ctx.precision + 1;
  int64_t exp = ideal_exp - shift;
  mpz_class q, r;
  if (shift >= 0) {
    mpz_class n = a.coefficient() * pow10(static_cast<uint64_t>(shift));
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), b.coefficient().get_mpz_t());
  } else {
    mpz_class d = b.coefficient() * pow10(static_cast<uint64_t>(-shift));
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.coefficient().get_mpz_t(), d.get_mpz_t());
  }
  if (sgn(r) != 0) {
    if (mpz_divisible_ui_p(q.get_mpz_t(), 5)) q += 1;
  } else {
    // Exact: come as close to the ideal exponent as the digits allow.
    while (exp < ideal_exp && mpz_divisible_ui_p(q.get_mpz_t(), 10)) {
      q /= 10;
      ++exp;
    }
  }
  return finish(negative, std::move(q), exp, ctx);
}

Decimal divide_integer(const Decimal& a, const Decimal& b, DecimalContext& ctx) {
  if (any_nan(a, b)) return Decimal::nan();
  const bool negative = a.negative() != b.negative();
  if (a.is_infinite()) {
    if (b.is_infinite()) return invalid(ctx);
    return Decimal::infinity(negative);
  }
  if (b.is_zero()) {
    if (a.is_zero()) return invalid(ctx);  // division undefined
    ctx.flags |= kDivisionByZero;
    return Decimal::infinity(negative);
  }
  if (b.is_infinite() || a.is_zero()) return Decimal(negative, 0, 0);
  const int64_t expdiff = a.adjusted() - b.adjusted();
  if (expdiff <= -2) return Decimal(negative, 0, 0);
  if (expdiff <= ctx.precision) {
    mpz_class n = a.coefficient();
    mpz_class d = b.coefficient();
    if (a.exponent() >= b.exponent()) {
      n *= pow10(static_cast<uint64_t>(a.exponent() - b.exponent()));
    } else {
      d *= pow10(static_cast<uint64_t>(b.exponent() - a.exponent()));
    }
    mpz_class q;
    mpz_tdiv_q(q.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    if (digit_count(q) <= ctx.precision) return Decimal(negative, std::move(q), 0);
  }
  return invalid(ctx);  // division impossible: the quotient has too many digits
}

}  // namespace tovix
