// The decimal layer beyond the decTest vectors: powers in the 60-digit
// context of arithmetic questions (values from an independent, correctly
// rounded implementation), the extreme operands that must be settled by the
// bound checks, and independent contexts on several threads.
#include "decimal/decimal.h"

#include <gtest/gtest.h>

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
