// The decimal layer beyond the decTest vectors: powers in the 60-digit
// context of arithmetic questions (values from an independent, correctly
// rounded implementation), the extreme operands that must be settled by the
// bound checks, exponents and integers past 32 and 64 bits (where GMP's and
// MPFR's long functions differ between Linux and Windows), and independent
// contexts on several threads.
#include "decimal/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tovix {
namespace {

DecimalContext sixty() { return DecimalContext{}; }

Decimal num(const std::string& s) { return *Decimal::parse(s); }

// `head`, then `n` copies of `c`, then `tail`.
std::string padded(const char* head, char c, size_t n, const char* tail) {
  std::string out = head;
  out.append(n, c);
  return out.append(tail);
}

TEST(DecimalPower, CorrectlyRoundedInTheSixtyDigitContext) {
  struct Case {
    std::string x, y, result;
    unsigned flags;
  } cases[] = {
      {"2", "-999999", "2.02006811839606044940639456069324296806972069396671963128410E-301030",
       kInexact | kRounded},
      // A base a sliver above one: needs the base's every digit.
      {padded("1.", '0', 100, "1"), "1E+101",
       "2.71828182845904523536028747135266249775724709369995957496697", kInexact | kRounded},
      {"7", "0.5", "2.64575131106459059050161575363926042571025918308245018036833",
       kInexact | kRounded},
      {"0.9", "1E+6", "3.23176166359831652339444355063860659247244037632555028432362E-45758",
       kInexact | kRounded},
      {"0.9", "2E+7", "1.54449496726526636838907633617175731553884434946359558602651E-915150",
       kInexact | kRounded},
      {"1.0000001", "-1E+13",
       "3.46586363098426893022912457210145704857314613774798488794320E-434295",
       kInexact | kRounded},
      {"123.456", "-789.012", "5.91254922205574045832776230050672404303184359607634453291101E-1651",
       kInexact | kRounded},
      // Subnormal: fewer digits, and Underflow with Subnormal.
      {"10", "-999999.5", "3.1622776601683793319988935444327185337195551393252168268575E-1000000",
       kInexact | kRounded | kSubnormal | kUnderflow},
      // Exact powers with non-integer exponents still count as inexact.
      {"4", "0.5", "2.00000000000000000000000000000000000000000000000000000000000",
       kInexact | kRounded},
      {"0.0625", "-0.25", "2.00000000000000000000000000000000000000000000000000000000000",
       kInexact | kRounded},
      // A 1000-digit exponent on a base with 1000 digits.
      {padded("1.", '0', 998, "1"), padded("9", '7', 999, ""),
       "17637.4150159694362265454023819675559607409824937454033647289", kInexact | kRounded},
      // Exact integer powers land on the ideal exponent.
      {"1.0", "2", "1.00", 0},
      {"20", "2", "400", 0},
      {"10", "999999", "1.00000000000000000000000000000000000000000000000000000000000E+999999",
       kRounded},
      {"2", "-1", "0.5", 0},
  };
  for (const Case& c : cases) {
    DecimalContext ctx = sixty();
    Decimal r = power(num(c.x), num(c.y), ctx);
    EXPECT_EQ(r.to_sci_string(), c.result) << c.x << " ** " << c.y;
    EXPECT_EQ(ctx.flags, c.flags) << c.x << " ** " << c.y;
  }
}

// Operands whose exact powers would have astronomically many digits are
// settled by the bound checks before any digit is computed.
TEST(DecimalPower, ExtremeExponentsEndInOverflowOrUnderflow) {
  const std::string big = padded("9", '7', 999, "");  // a 1000-digit exponent
  struct Case {
    std::string x, y;
    std::string result;
    unsigned flags;
  } cases[] = {
      {"9", "387420489", "Infinity", kOverflow | kInexact | kRounded},
      {"2", big, "Infinity", kOverflow | kInexact | kRounded},
      {"0.5", big, "0E-1000058", kUnderflow | kSubnormal | kInexact | kRounded | kClamped},
      {"2", padded("-9", '7', 999, ""), "0E-1000058",
       kUnderflow | kSubnormal | kInexact | kRounded | kClamped},
      {"1.5", "1E+999999", "Infinity", kOverflow | kInexact | kRounded},
      // A tiny exponent gives one plus a sliver, rounded to one.
      {"2", "1E-999999", "1.00000000000000000000000000000000000000000000000000000000000",
       kInexact | kRounded},
      {padded("1.", '0', 998, "1"), padded("9", '7', 999, "0000000"), "Infinity",
       kOverflow | kInexact | kRounded},
  };
  for (const Case& c : cases) {
    DecimalContext ctx = sixty();
    Decimal r = power(num(c.x), num(c.y), ctx);
    EXPECT_EQ(r.to_sci_string(), c.result) << c.x << " ** " << c.y.substr(0, 20);
    EXPECT_EQ(ctx.flags, c.flags) << c.x << " ** " << c.y.substr(0, 20);
  }
}

// Exponent limits wide enough that exponents past 2^31 and 2^32 are results
// rather than overflows.
DecimalContext wide() {
  DecimalContext ctx;
  ctx.emax = 999'999'999'999'999;
  ctx.emin = -999'999'999'999'999;
  return ctx;
}

// Values from an independent, correctly rounded implementation. Each needs
// 64-bit exponents: the exact path (10^y, 5^-1 * 10^-k), the approximation
// (the result's exponent read back from MPFR), and a base whose own
// exponent is past 32 bits.
TEST(DecimalPower, ExponentsPast32Bits) {
  const std::string root10 = "3.16227766016837933199889354443271853371955513932521682685750E";
  struct Case {
    bool wide;
    std::string x, y, result;
    unsigned flags;
  } cases[] = {
      {true, "10", "2147483647", padded("1.", '0', 59, "E+2147483647"), kRounded},
      {true, "10", "2147483648", padded("1.", '0', 59, "E+2147483648"), kRounded},
      {true, "1E+1", "4294967296", "1E+4294967296", 0},
      {true, "10", "-2147483649", "1E-2147483649", 0},
      {true, "5E+2147483648", "-1", "2E-2147483649", 0},
      {true, "2E+1000000000", "-5", "3.125E-5000000002", 0},
      {true, "1E+4294967296", "0.5", padded("1.", '0', 59, "E+2147483648"), kInexact | kRounded},
      {true, "10", "2147483647.5", root10 + "+2147483647", kInexact | kRounded},
      {true, "10", "2147483648.5", root10 + "+2147483648", kInexact | kRounded},
      {true, "10", "-2147483648.5", root10 + "-2147483649", kInexact | kRounded},
      {true, "10", "4294967296.5", root10 + "+4294967296", kInexact | kRounded},
      {true, "2", "8000000000",
       "2.05045178551993716422032192308375897770158059249823594901284E+2408239965",
       kInexact | kRounded},
      {true, "2", "-8000000000",
       "4.87697397745164731107661049655405841301765197696804342681979E-2408239966",
       kInexact | kRounded},
      {false, "1E+2147483648", "1E-9",
       "140.437680516754581461757773680383060984249338075284185941352", kInexact | kRounded},
      {false, "1E+4294967296", "1E-9",
       "19722.7421089260293667558383769925681284715819127474449387672", kInexact | kRounded},
      {false, "1E-4294967296", "1E-9",
       "0.0000507028888010163924205433868866872734867065107246134205687114", kInexact | kRounded},
      // A base of one: an exponent this large no longer counts.
      {false, "1.0", "4294967296", padded("1.", '0', 59, ""), kRounded},
  };
  for (const Case& c : cases) {
    DecimalContext ctx = c.wide ? wide() : sixty();
    Decimal r = power(num(c.x), num(c.y), ctx);
    EXPECT_EQ(r.to_sci_string(), c.result) << c.x << " ** " << c.y;
    EXPECT_EQ(ctx.flags, c.flags) << c.x << " ** " << c.y;
  }
}

TEST(DecimalInternal, Int64ConversionsAtThe32And64BitEdges) {
  using decimal_internal::fits_int64;
  using decimal_internal::from_int64;
  using decimal_internal::to_int64;
  struct Case {
    const char* text;
    bool fits;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"2147483647", true, 2147483647},
      {"2147483648", true, int64_t{1} << 31},
      {"-2147483649", true, -(int64_t{1} << 31) - 1},
      {"4294967296", true, int64_t{1} << 32},
      {"-4294967297", true, -(int64_t{1} << 32) - 1},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"-36893488147419103232", false, 0},
  };
  for (const Case& c : cases) {
    const mpz_class v(c.text);
    ASSERT_EQ(fits_int64(v), c.fits) << c.text;
    if (!c.fits) continue;
    EXPECT_EQ(to_int64(v), c.value) << c.text;
    EXPECT_EQ(from_int64(c.value).get_str(), c.text);
  }
  EXPECT_EQ(decimal_internal::from_uint64(UINT64_MAX).get_str(), "18446744073709551615");
}

TEST(DecimalInternal, PowersOfTenAndDigitCountsPast32Bits) {
  for (uint64_t n : {9u, 10u, 19u, 20u, 21u}) {
    EXPECT_EQ(decimal_internal::pow10(n).get_str(), padded("1", '0', n, "")) << n;
  }
  struct Case {
    const char* text;
    int64_t digits;
  } cases[] = {
      {"0", 1},
      {"4294967295", 10},
      {"4294967296", 10},
      {"9999999999", 10},
      {"10000000000", 11},
      {"18446744073709551615", 20},
      {"18446744073709551616", 20},
      {"99999999999999999999", 20},
      {"100000000000000000000", 21},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal_internal::digit_count(mpz_class(c.text)), c.digits) << c.text;
  }
}

TEST(DecimalContext, EachThreadKeepsItsOwnContext) {
  // Threads with different precisions and rounding modes divide and raise
  // at the same time; each sees only its own settings and flags.
  struct Job {
    int64_t precision;
    Rounding rounding;
    std::string quotient, root;
  } jobs[] = {
      {5, Rounding::kHalfEven, "0.66667", "1.4142"},
      {5, Rounding::kDown, "0.66666", "1.4142"},
      {12, Rounding::kCeiling, "0.666666666667", "1.41421356238"},
      {60, Rounding::kHalfEven, padded("0.", '6', 59, "7"),
       "1.41421356237309504880168872420969807856967187537694807317668"},
  };
  std::vector<int> errors(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        DecimalContext ctx;
        ctx.precision = jobs[t].precision;
        ctx.rounding = jobs[t].rounding;
        if (divide(num("2"), num("3"), ctx).to_sci_string() != jobs[t].quotient) ++errors[t];
        if (power(num("2"), num("0.5"), ctx).to_sci_string() != jobs[t].root) ++errors[t];
        if (ctx.flags != (kInexact | kRounded)) ++errors[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(errors[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tovix
