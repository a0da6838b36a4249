// The power operation, correctly rounded for integer and non-integer
// exponents alike.
//
// The method follows the classic approach for correctly rounded decimal
// powers: after the special operands (zeros, infinities, a base of exactly
// one) are settled,
//   1. a crude bound on |y * log10(x)| catches results far beyond the
//      exponent range, so huge exponents ("9**9**9") cost nothing;
//   2. an exactness test decides cheaply whether x**y is exactly
//      representable in precision+1 digits (y = m/n in lowest terms needs an
//      exact n-th root, and for negative y a base that is a power of 2 or 5
//      times a power of ten), and if so computes it exactly with GMP;
//   3. otherwise x**y = 10**(y*log10(x)) is approximated with MPFR to
//      precision+extra digits with an error below one unit in the last
//      place; while the approximation lies on a rounding boundary the extra
//      digits are widened. As the value is not exact (step 2), a boundary
//      can only be an artefact of too few digits, and widening resolves it.
#include <cstdint>
// Declares mpfr_get_sj and mpfr_set_sj (intmax_t, 64 bits everywhere);
// mpfr_get_si and mpfr_add_si use long, 32 bits on Windows.
#ifndef MPFR_USE_INTMAX_T
#define MPFR_USE_INTMAX_T
#endif
#include <mpfr.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "decimal/decimal.h"

namespace tovix {

using decimal_internal::digit_count;
using decimal_internal::finish;
using decimal_internal::fits_int64;
using decimal_internal::from_int64;
using decimal_internal::pow10;
using decimal_internal::to_int64;

namespace {

// MPFR keeps per-thread caches of constants (log 2 and the like); free them
// when a thread that used them ends, so that worker threads do not leak.
struct MpfrCacheReleaser {
  ~MpfrCacheReleaser() { mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE); }
};

void note_mpfr_use() {
  thread_local MpfrCacheReleaser releaser;
  (void)releaser;
}

// RAII holder for one MPFR number. The precisions asked for grow with the
// context's precision and the operands' digits (a few bits per digit), far
// below MPFR_PREC_MAX, which is about 2^31 where long is 32 bits.
class Mpfr {
 public:
  explicit Mpfr(int64_t bits) {
    assert(bits <= MPFR_PREC_MAX);
    mpfr_init2(v_, static_cast<mpfr_prec_t>(std::max<int64_t>(bits, MPFR_PREC_MIN)));
  }
  ~Mpfr() { mpfr_clear(v_); }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;
  mpfr_ptr get() { return v_; }

 private:
  mpfr_t v_;
};

int64_t decimal_length(int64_t v) {
  return static_cast<int64_t>(std::to_string(v < 0 ? -v : v).size());
}

int64_t bit_length(const mpz_class& c) {
  return sgn(c) == 0 ? 1 : static_cast<int64_t>(mpz_sizeinbase(c.get_mpz_t(), 2));
}

// Bits enough for `digits` decimal digits (a slight over-estimate).
int64_t bits_for_digits(int64_t digits) {
  return static_cast<int64_t>(std::ceil(3.33 * static_cast<double>(digits)));
}

// Coefficient and exponent of a nonzero finite value with the trailing zeros
// of the coefficient moved into the exponent.
struct Reduced {
  mpz_class c;
  int64_t e;
};

// mpz_remove, mpz_scan1 and mpz_popcount count in mp_bitcnt_t, an unsigned
// long; their counts never exceed the bit length of the number, which GMP
// keeps in that same type, so they fit on every platform.
Reduced reduce(const Decimal& d) {
  Reduced r{d.coefficient(), d.exponent()};
  if (sgn(r.c) != 0) {
    r.e += static_cast<int64_t>(
        mpz_remove(r.c.get_mpz_t(), d.coefficient().get_mpz_t(), mpz_class(10).get_mpz_t()));
  }
  return r;
}

bool is_integer(const Decimal& y) {
  if (!y.is_finite()) return false;
  if (y.is_zero() || y.exponent() >= 0) return true;
  return reduce(y).e >= 0;
}

bool is_even_integer(const Decimal& y) {
  if (y.is_zero()) return true;
  Reduced r = reduce(y);
  return r.e > 0 || mpz_even_p(r.c.get_mpz_t());
}

// |y| as an int64 when y is an integer no larger than `limit` (< 10^18).
std::optional<int64_t> small_magnitude(const Decimal& y, int64_t limit) {
  if (y.is_zero()) return 0;
  if (y.adjusted() >= 18) return std::nullopt;
  Reduced r = reduce(y);
  if (r.e < 0) return std::nullopt;
  mpz_class v = r.c * pow10(static_cast<uint64_t>(r.e));
  if (v > from_int64(limit)) return std::nullopt;
  return to_int64(v);
}

// A lower bound r with |log10(x)| >= 10^r, for finite positive x != 1.
int64_t log10_exponent_bound(const Decimal& x) {
  const int64_t adj = x.adjusted();
  if (adj >= 1) return decimal_length(adj) - 1;
  if (adj <= -2) return decimal_length(-1 - adj) - 1;
  const mpz_class& c = x.coefficient();
  const int64_t e = x.exponent();  // <= 0 here
  if (adj == 0) {
    // 1 < x < 10: log10(x) > (x - 1) / (2.31 x)
    std::string num = mpz_class(c - pow10(static_cast<uint64_t>(-e))).get_str();
    std::string den = mpz_class(c * 231).get_str();
    return static_cast<int64_t>(num.size()) - static_cast<int64_t>(den.size()) -
           (num < den ? 1 : 0) + 2;
  }
  // 0.1 <= x < 1: |log10(x)| > (1 - x) / 2.31
  std::string num = mpz_class(pow10(static_cast<uint64_t>(-e)) - c).get_str();
  return static_cast<int64_t>(num.size()) + e - (num < std::string("231") ? 1 : 0) - 1;
}

// n * 10^e when that is an integer, else nothing. `e` is small when >= 0.
std::optional<mpz_class> shift_exact(const mpz_class& n, int64_t e) {
  if (sgn(n) == 0) return mpz_class(0);
  if (e >= 0) return mpz_class(n * pow10(static_cast<uint64_t>(e)));
  mpz_class rest;
  int64_t zeros =
      static_cast<int64_t>(mpz_remove(rest.get_mpz_t(), n.get_mpz_t(), mpz_class(10).get_mpz_t()));
  if (zeros < -e) return std::nullopt;
  return mpz_class(rest * pow10(static_cast<uint64_t>(zeros + e)));
}

// 100 * log10(c) rounded down a little, for c >= 1.
int64_t log10_lower_bound_x100(const mpz_class& c) {
  static constexpr int kCorrection[10] = {0, 100, 70, 53, 40, 31, 23, 16, 10, 5};
  const int64_t digits = digit_count(c);
  mpz_class lead = c / pow10(static_cast<uint64_t>(digits - 1));  // the leading digit
  return 100 * digits - kCorrection[mpz_get_ui(lead.get_mpz_t())];
}

// x**y when it is exactly representable with at most p digits, else
// nothing. x is finite, positive and not 1; y is finite and nonzero. The
// sign of the result is positive.
std::optional<Decimal> power_exact(const Decimal& x, const Decimal& y, int64_t p) {
  Reduced xr = reduce(x);
  Reduced yr = reduce(y);
  mpz_class& xc = xr.c;
  int64_t xe = xr.e;
  const mpz_class& yc = yr.c;
  const int64_t ye = yr.e;
  const bool y_integer_nonnegative = !y.negative() && ye >= 0;

  if (xc == 1) {
    // x = 10^xe, so x**y = 10^(xe*y), exact when xe*y is an integer.
    mpz_class t = yc * from_int64(xe);
    mpz_class t_reduced;
    const int64_t t_e = ye + static_cast<int64_t>(mpz_remove(t_reduced.get_mpz_t(), t.get_mpz_t(),
                                                             mpz_class(10).get_mpz_t()));
    if (t_e < 0 || t_e > 18) return std::nullopt;
    mpz_class exponent = t_reduced * pow10(static_cast<uint64_t>(t_e));
    if (y.negative()) exponent = -exponent;
    if (!fits_int64(exponent)) return std::nullopt;
    const int64_t exp = to_int64(exponent);
    if (std::abs(exp) > 4'000'000'000'000'000'000) return std::nullopt;
    int64_t zeros = 0;
    if (y_integer_nonnegative) {
      const int64_t y_value = small_magnitude(y, 1'000'000'000'000'000'000).value_or(0);
      const __int128 ideal = static_cast<__int128>(x.exponent()) * y_value;
      zeros = static_cast<int64_t>(std::min<__int128>(exp - ideal, p - 1));
    }
    return Decimal(false, pow10(static_cast<uint64_t>(zeros)), exp - zeros);
  }

  if (y.negative()) {
    // Only powers of 2 or 5 (times a power of ten) have exact negative powers.
    const unsigned long last = mpz_fdiv_ui(xc.get_mpz_t(), 10);  // a digit
    int64_t e = 0;
    int64_t e_limit = 0;
    bool base_two = false;
    if (last == 2 || last == 4 || last == 6 || last == 8) {
      if (mpz_popcount(xc.get_mpz_t()) != 1) return std::nullopt;
      e = static_cast<int64_t>(mpz_scan1(xc.get_mpz_t(), 0));
      e_limit = p * 93 / 65;  // 5^e < 10^p needs e <= this
      base_two = true;
    } else if (last == 5) {
      mpz_class rest;
      e = static_cast<int64_t>(
          mpz_remove(rest.get_mpz_t(), xc.get_mpz_t(), mpz_class(5).get_mpz_t()));
      if (rest != 1) return std::nullopt;
      e_limit = p * 10 / 3;  // 2^e < 10^p needs e <= this
    } else {
      return std::nullopt;
    }
    if (ye >= decimal_length(e_limit)) return std::nullopt;
    std::optional<mpz_class> e_shift = shift_exact(mpz_class(yc * from_int64(e)), ye);
    std::optional<mpz_class> xe_shift = shift_exact(mpz_class(yc * from_int64(xe)), ye);
    if (!e_shift || !xe_shift) return std::nullopt;
    if (*e_shift > from_int64(e_limit) || !fits_int64(*xe_shift)) return std::nullopt;
    const int64_t e2 = to_int64(*e_shift);
    const int64_t xe2 = to_int64(*xe_shift);
    if (std::abs(xe2) > 4'000'000'000'000'000'000) return std::nullopt;
    // 0 < e2 <= e_limit, under 1.5 * p: the power has about p digits.
    assert(e2 > 0 && static_cast<uint64_t>(e2) <= std::numeric_limits<unsigned long>::max());
    mpz_class c;
    if (base_two) {
      mpz_ui_pow_ui(c.get_mpz_t(), 5, static_cast<unsigned long>(e2));
    } else {
      mpz_ui_pow_ui(c.get_mpz_t(), 2, static_cast<unsigned long>(e2));
    }
    if (c >= pow10(static_cast<uint64_t>(p))) return std::nullopt;
    return Decimal(false, std::move(c), -e2 - xe2);
  }

  // y > 0: write y = m/n in lowest terms.
  const int64_t xc_bits = bit_length(xc);
  mpz_class m;
  uint64_t n = 1;
  if (ye >= 0) {
    if (ye > 18) return std::nullopt;  // m >= 10^19: x**y has far more than p digits
    m = yc * pow10(static_cast<uint64_t>(ye));
  } else {
    const int64_t k = -ye;
    // |y| < 1/|xe| or |y| < 1/bits(xc) rule out an exact result.
    if (xe != 0 && digit_count(mpz_class(abs(yc * from_int64(xe)))) <= k) return std::nullopt;
    if (digit_count(mpz_class(yc * from_int64(xc_bits))) <= k) return std::nullopt;
    // n = 10^k / gcd(yc, 10^k) = 2^twos * 5^fives
    int64_t twos = k;
    int64_t fives = k;
    m = yc;
    const int64_t v2 = std::min<int64_t>(static_cast<int64_t>(mpz_scan1(m.get_mpz_t(), 0)), twos);
    m >>= static_cast<mp_bitcnt_t>(v2);
    twos -= v2;
    while (fives > 0 && mpz_divisible_ui_p(m.get_mpz_t(), 5)) {
      m /= 5;
      --fives;
    }
    // An n-th root of xc >= 2 exists only when n < bits(xc).
    if (twos >= 63 || fives >= 27) return std::nullopt;
    unsigned __int128 wide_n = static_cast<unsigned __int128>(1) << twos;
    for (int64_t i = 0; i < fives; ++i) wide_n *= 5;
    if (wide_n >= static_cast<unsigned __int128>(xc_bits)) return std::nullopt;
    n = static_cast<uint64_t>(wide_n);
  }
  if (n > 1) {
    if (xe % static_cast<int64_t>(n) != 0) return std::nullopt;
    xe /= static_cast<int64_t>(n);
    // n < bits(xc), and GMP counts the bits of a number in unsigned long.
    assert(n <= std::numeric_limits<unsigned long>::max());
    mpz_class root;
    if (mpz_root(root.get_mpz_t(), xc.get_mpz_t(), static_cast<unsigned long>(n)) == 0) {
      return std::nullopt;
    }
    xc = root;
  }
  // xc^m < 10^p needs m < p / log10(xc).
  if (xc > 1 && m > from_int64(p * 100 / log10_lower_bound_x100(xc))) return std::nullopt;
  // xc >= 2 after the root, so m <= p * 100 / 30.
  const int64_t m_small = to_int64(m);
  assert(static_cast<uint64_t>(m_small) <= std::numeric_limits<unsigned long>::max());
  mpz_class c;
  mpz_pow_ui(c.get_mpz_t(), xc.get_mpz_t(), static_cast<unsigned long>(m_small));
  const __int128 exp_wide = static_cast<__int128>(xe) * m_small;
  if (exp_wide > 4'000'000'000'000'000'000 || exp_wide < -4'000'000'000'000'000'000) {
    return std::nullopt;
  }
  int64_t exp = static_cast<int64_t>(exp_wide);
  if (c > pow10(static_cast<uint64_t>(p))) return std::nullopt;
  int64_t zeros = 0;
  if (y_integer_nonnegative) {
    // Come as close to the ideal exponent x.exponent * y as p digits allow.
    const __int128 ideal = static_cast<__int128>(x.exponent()) * m_small;
    zeros = static_cast<int64_t>(std::min<__int128>(exp - ideal, p - digit_count(c)));
  }
  return Decimal(false, c * pow10(static_cast<uint64_t>(zeros)), exp - zeros);
}

// An approximation c * 10^e of x**y, x = xc * 10^xe > 0 and x != 1,
// y = (-1)^y_negative * yc * 10^ye != 0, such that c has `digits` or
// digits+1 digits and |c * 10^e - x**y| < 10^e.
void approximate_power(const mpz_class& xc, int64_t xe, const mpz_class& yc, int64_t ye,
                       bool y_negative, int64_t digits, mpz_class& c, int64_t& e) {
  note_mpfr_use();
  const int64_t x_digits = digit_count(xc);
  const int64_t a = xe + x_digits - 1;  // adjusted exponent of x
  const int64_t y_adj = ye + digit_count(yc) - 1;
  const bool x_above_one = a >= 0;
  const int64_t a_len = decimal_length(std::abs(a) + 1);

  // |y*log10(x)| < 10^(y_adj + 1 + a_len). When that is far below one unit
  // in the last place, x**y is 1 plus or minus a sliver: answer with a value
  // just beside 1, which rounds as the true one does.
  auto near_one = [&](bool above) {
    if (above) {
      c = pow10(static_cast<uint64_t>(digits - 1)) + 1;
      e = 1 - digits;
    } else {
      c = pow10(static_cast<uint64_t>(digits)) - 1;
      e = -digits;
    }
  };
  const bool u_positive = x_above_one != y_negative;
  if (y_adj + 1 + a_len < -(digits + 2)) {
    near_one(u_positive);
    return;
  }

  // Working precision: |u| < 2^u_bits, and u needs digits*log2(10) + 20
  // bits after its binary point.
  const int64_t u_bits = std::max<int64_t>(0, bits_for_digits(y_adj + 2 + a_len));
  const int64_t w = bits_for_digits(digits) + 24 + u_bits;

  // L = log10(x) with a relative error near 2^-(w+8).
  Mpfr log_x(w + 16 + 64);
  if (a == 0 || a == -1) {
    // x may lie close to 1: take t = x - 1 exactly in integers, so that
    // log1p(t) keeps its relative accuracy however many digits x has. On
    // 0.1 <= x < 10 the relative condition of log1p is below 4.
    const int64_t bits = w + 24;
    mpz_class denominator = pow10(static_cast<uint64_t>(-xe));
    mpz_class delta = xc - denominator;
    Mpfr num(bits);
    Mpfr den(bits);
    Mpfr t(bits);
    mpfr_set_z(num.get(), delta.get_mpz_t(), MPFR_RNDN);
    mpfr_set_z(den.get(), denominator.get_mpz_t(), MPFR_RNDN);
    mpfr_div(t.get(), num.get(), den.get(), MPFR_RNDN);
    Mpfr ln(bits);
    mpfr_log1p(ln.get(), t.get(), MPFR_RNDN);
    Mpfr ln10(bits);
    mpfr_set_ui(ln10.get(), 10, MPFR_RNDN);
    mpfr_log(ln10.get(), ln10.get(), MPFR_RNDN);
    mpfr_div(log_x.get(), ln.get(), ln10.get(), MPFR_RNDN);
  } else {
    // |log10(x)| >= 1: log10(xc / 10^(digits-1)) + a.
    const int64_t bits = w + 24 + 64;
    Mpfr num(bits);
    Mpfr den(bits);
    mpfr_set_z(num.get(), xc.get_mpz_t(), MPFR_RNDN);
    mpfr_set_z(den.get(), pow10(static_cast<uint64_t>(x_digits - 1)).get_mpz_t(), MPFR_RNDN);
    Mpfr mantissa(bits);
    mpfr_div(mantissa.get(), num.get(), den.get(), MPFR_RNDN);
    Mpfr lg(bits);
    mpfr_log10(lg.get(), mantissa.get(), MPFR_RNDN);
    // a may lie beyond 32 bits (an operand like 1E+3000000000).
    Mpfr whole_part(64);
    mpfr_set_sj(whole_part.get(), a, MPFR_RNDN);  // exact
    mpfr_add(log_x.get(), lg.get(), whole_part.get(), MPFR_RNDN);
  }

  Mpfr yv(w + 16);
  mpfr_set_z(yv.get(), yc.get_mpz_t(), MPFR_RNDN);
  if (ye != 0) {
    // Below -(digits + a_len + 3 + digits(yc)) the sliver above returned
    // already, and above digits(x) + 40 the bound check in power() did: |ye|
    // stays near the precision and the operands' lengths.
    assert(static_cast<uint64_t>(std::abs(ye)) <= std::numeric_limits<unsigned long>::max());
    Mpfr scale(w + 16);
    mpfr_ui_pow_ui(scale.get(), 10, static_cast<unsigned long>(std::abs(ye)), MPFR_RNDN);
    if (ye > 0) {
      mpfr_mul(yv.get(), yv.get(), scale.get(), MPFR_RNDN);
    } else {
      mpfr_div(yv.get(), yv.get(), scale.get(), MPFR_RNDN);
    }
  }
  if (y_negative) mpfr_neg(yv.get(), yv.get(), MPFR_RNDN);

  Mpfr u(w);
  mpfr_mul(u.get(), yv.get(), log_x.get(), MPFR_RNDN);
  if (mpfr_zero_p(u.get()) || mpfr_get_exp(u.get()) < -(bits_for_digits(digits) + 12)) {
    near_one(mpfr_sgn(u.get()) > 0);
    return;
  }
  // x**y = 10^frac(u) * 10^floor(u)
  Mpfr whole(w);
  mpfr_floor(whole.get(), u.get());
  const int64_t n = mpfr_get_sj(whole.get(), MPFR_RNDN);  // beyond 2^31 in wide contexts
  Mpfr frac(w);
  mpfr_sub(frac.get(), u.get(), whole.get(), MPFR_RNDN);  // exact
  const int64_t wm = bits_for_digits(digits) + 24;
  Mpfr mant(wm);
  mpfr_exp10(mant.get(), frac.get(), MPFR_RNDN);
  mpfr_mul_z(mant.get(), mant.get(), pow10(static_cast<uint64_t>(digits - 1)).get_mpz_t(),
             MPFR_RNDN);
  mpfr_get_z(c.get_mpz_t(), mant.get(), MPFR_RNDN);
  e = n - (digits - 1);
}

Decimal invalid(DecimalContext& ctx) {
  ctx.flags |= kInvalidOperation;
  return Decimal::nan();
}

}  // namespace

Decimal power(const Decimal& a, const Decimal& b, DecimalContext& ctx) {
  if (a.is_nan() || b.is_nan()) return Decimal::nan();
  const int64_t prec = ctx.precision;
  if (b.is_zero()) {
    if (a.is_zero()) return invalid(ctx);  // 0**0
    return Decimal(false, 1, 0);
  }

  // Negative base: an odd integer exponent makes the result negative; a
  // non-integer exponent is invalid (but -0 acts as 0).
  bool negative = false;
  if (a.negative()) {
    if (is_integer(b)) {
      negative = !is_even_integer(b);
    } else if (!a.is_zero()) {
      return invalid(ctx);
    }
  }
  const Decimal x =
      a.is_infinite() ? Decimal::infinity(false) : Decimal(false, a.coefficient(), a.exponent());

  if (x.is_zero()) return b.negative() ? Decimal::infinity(negative) : Decimal(negative, 0, 0);
  if (x.is_infinite()) return b.negative() ? Decimal(negative, 0, 0) : Decimal::infinity(negative);

  // A base equal to one: the result is one, with an exponent and flags that
  // depend on the base's exponent and on the kind of exponent.
  {
    Reduced xr = reduce(x);
    if (xr.c == 1 && xr.e == 0) {
      __int128 exp;
      if (is_integer(b)) {
        int64_t multiplier = 0;
        if (!b.negative()) multiplier = small_magnitude(b, prec).value_or(prec);
        exp = static_cast<__int128>(x.exponent()) * multiplier;
        if (exp < 1 - prec) {
          exp = 1 - prec;
          ctx.flags |= kRounded;
        }
      } else {
        ctx.flags |= kInexact | kRounded;
        exp = 1 - prec;
      }
      return Decimal(negative, pow10(static_cast<uint64_t>(-exp)), static_cast<int64_t>(exp));
    }
  }

  const int64_t x_adj = x.adjusted();
  if (b.is_infinite()) {
    if (!b.negative() == (x_adj < 0)) return Decimal(negative, 0, 0);
    return Decimal::infinity(negative);
  }

  std::optional<Decimal> result;
  bool exact = false;
  // Far beyond the exponent range: a stand-in that overflows or underflows
  // in the final rounding exactly as the true value would.
  const int64_t bound = log10_exponent_bound(x) + b.adjusted();
  if ((x_adj >= 0) == !b.negative()) {
    if (bound >= decimal_length(ctx.emax)) result = Decimal(negative, 1, ctx.emax + 1);
  } else {
    if (bound >= decimal_length(-ctx.etiny())) result = Decimal(negative, 1, ctx.etiny() - 1);
  }

  if (!result) {
    result = power_exact(x, b, prec + 1);
    if (result) {
      result = Decimal(negative, result->coefficient(), result->exponent());
      exact = true;
    }
  }

  if (!result) {
    Reduced yr = reduce(b);
    mpz_class c;
    int64_t e = 0;
    // Widen until the approximation is clear of every rounding boundary (a
    // multiple of half a unit in the precision's last place). The cap only
    // guards against an unforeseen endless loop; it is never reached by a
    // non-exact power in practice.
    for (int64_t extra = 3;; extra *= 2) {
      approximate_power(x.coefficient(), x.exponent(), yr.c, yr.e, b.negative(), prec + extra, c,
                        e);
      const int64_t tail = digit_count(c) - prec - 1;
      mpz_class half_unit = pow10(static_cast<uint64_t>(tail)) * 5;
      if (!mpz_divisible_p(c.get_mpz_t(), half_unit.get_mpz_t()) || extra > 4096) break;
    }
    result = Decimal(negative, std::move(c), e);
  }

  if (exact && !is_integer(b)) {
    // An exact power with a non-integer exponent still counts as inexact.
    // Pad to precision+1 digits so that Rounded is raised too, and raise
    // Underflow with Subnormal.
    mpz_class c = result->coefficient();
    int64_t e = result->exponent();
    const int64_t len = digit_count(c);
    if (len <= prec) {
      c *= pow10(static_cast<uint64_t>(prec + 1 - len));
      e -= prec + 1 - len;
    }
    DecimalContext local = ctx;
    local.flags = 0;
    Decimal ans = finish(negative, std::move(c), e, local);
    local.flags |= kInexact;
    if (local.flags & kSubnormal) local.flags |= kUnderflow;
    ctx.flags |= local.flags;
    return ans;
  }
  return finish(negative, result->coefficient(), result->exponent(), ctx);
}

}  // namespace tovix
