// Decimal floating point after the General Decimal Arithmetic model.
//
// A Decimal is a sign with either a coefficient (an arbitrary-size GMP
// integer) and a base-ten exponent, an infinity, or a quiet NaN (the result
// of an invalid operation; NaN payloads and signalling NaNs are not kept).
//
// Every operation takes a DecimalContext: precision, rounding mode, exponent
// limits and clamping, plus the condition flags that the operation sets.
// Operands are used exactly, whatever their length; each result is rounded
// once, correctly, to the context, with subnormal results, signed zeros and
// the ideal exponents that the arithmetic model prescribes.
//
// Thread rules: Decimal values and contexts are plain data. Each evaluation
// owns its context, so any number of threads may compute at once.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovix {

enum class Rounding {
  kHalfEven,
  kHalfUp,
  kHalfDown,
  kUp,
  kDown,
  kCeiling,
  kFloor,
  kZeroFiveUp,  // away from zero when the kept last digit is 0 or 5
};

// Condition flags; an operation ORs the ones it raises into the context.
// Division-impossible and division-undefined are reported as invalid
// operation, which is the flag they set.
enum Condition : unsigned {
  kClamped = 1u << 0,
  kDivisionByZero = 1u << 1,
  kInexact = 1u << 2,
  kInvalidOperation = 1u << 3,
  kOverflow = 1u << 4,
  kRounded = 1u << 5,
  kSubnormal = 1u << 6,
  kUnderflow = 1u << 7,
};

struct DecimalContext {
  int64_t precision = 60;  // significant digits, at least 1
  Rounding rounding = Rounding::kHalfEven;
  int64_t emax = 999999;   // largest adjusted exponent
  int64_t emin = -999999;  // smallest adjusted exponent of a normal number
  bool clamp = false;      // fold large exponents down to etop()
  unsigned flags = 0;      // conditions raised so far

  // Smallest exponent of a subnormal result, and largest exponent of a
  // full-precision result.
  int64_t etiny() const { return emin - precision + 1; }
  int64_t etop() const { return emax - precision + 1; }
};

class Decimal {
 public:
  enum class Kind : uint8_t { kFinite, kInfinite, kNaN };

  Decimal() = default;  // +0 with exponent 0
  Decimal(bool negative, mpz_class coefficient, int64_t exponent)
      : negative_(negative), coefficient_(std::move(coefficient)), exponent_(exponent) {}

  static Decimal infinity(bool negative);
  static Decimal nan();

  // Reads a numeric string of the arithmetic model: optional sign, digits
  // with an optional point, optional exponent ("E+12"), or "Inf",
  // "Infinity", "NaN" (any case). Exponents beyond +-10^15 are refused, so
  // that exponent arithmetic never overflows. Returns nothing when malformed.
  static std::optional<Decimal> parse(std::string_view text);

  Kind kind() const { return kind_; }
  bool is_finite() const { return kind_ == Kind::kFinite; }
  bool is_infinite() const { return kind_ == Kind::kInfinite; }
  bool is_nan() const { return kind_ == Kind::kNaN; }
  bool negative() const { return negative_; }
  bool is_zero() const { return is_finite() && sgn(coefficient_) == 0; }
  const mpz_class& coefficient() const { return coefficient_; }
  int64_t exponent() const { return exponent_; }
  // Exponent of the most significant digit: exponent + digits - 1.
  int64_t adjusted() const;

  // The to-scientific-string form ("1.23E+5", "0.00012", "-Infinity").
  std::string to_sci_string() const;

 private:
  Kind kind_ = Kind::kFinite;
  bool negative_ = false;
  mpz_class coefficient_;  // never negative
  int64_t exponent_ = 0;
};

// The arithmetic operations. Each rounds its result to `ctx` and ORs the
// conditions it raises into ctx.flags; invalid operations return NaN.
Decimal plus(const Decimal& a, DecimalContext& ctx);
Decimal minus(const Decimal& a, DecimalContext& ctx);
Decimal add(const Decimal& a, const Decimal& b, DecimalContext& ctx);
Decimal subtract(const Decimal& a, const Decimal& b, DecimalContext& ctx);
Decimal multiply(const Decimal& a, const Decimal& b, DecimalContext& ctx);
Decimal divide(const Decimal& a, const Decimal& b, DecimalContext& ctx);
// Integer part of a / b, truncated toward zero, exponent 0; invalid when it
// needs more digits than the precision.
Decimal divide_integer(const Decimal& a, const Decimal& b, DecimalContext& ctx);
// a to the power b for any finite or infinite b; results are correctly
// rounded whether b is an integer or not (see decimal_power.cc).
Decimal power(const Decimal& a, const Decimal& b, DecimalContext& ctx);

// Helpers shared by the operation files.
namespace decimal_internal {

// Conversions between GMP integers and 64-bit integers. GMP's own
// mpz_get_si, mpz_fits_slong_p, mpz_set_ui and the like work on long, which
// is 32 bits on Windows, and gmpxx has no operators for long long (int64_t
// there); exponents and digit counts go through these instead.
bool fits_int64(const mpz_class& v);
// v as an int64_t; v must fit.
int64_t to_int64(const mpz_class& v);
mpz_class from_int64(int64_t v);
mpz_class from_uint64(uint64_t v);

// Number of decimal digits of c >= 0 (1 for zero).
int64_t digit_count(const mpz_class& c);
// 10^n for n >= 0.
mpz_class pow10(uint64_t n);
// Rounds the exact value (negative, coefficient, exponent) to `ctx`: the
// single rounding step of every operation, with overflow, subnormal,
// underflow and clamping handled as the arithmetic model requires.
Decimal finish(bool negative, mpz_class coefficient, int64_t exponent, DecimalContext& ctx);

}  // namespace decimal_internal

}  // namespace tovix
