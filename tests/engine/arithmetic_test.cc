// Arithmetic questions: the arithmetic test, the replies of evaluated
// segments, every kind of failure, numbers past 32 bits, the nesting and
// length bounds, and evaluation on several threads at once.
#include "engine/arithmetic/arithmetic.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovix {
namespace {

// Compared byte for byte as the whole reply: syntax errors, division by zero, overflow and
// exceeded bounds are all expected to give this same text, so no row tells one failure from
// another.
const std::string kApology = "对不起，我不能解析这个数学问题。";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The views often point into temporaries made by repeat(), which live only until the end of the
// caller's full expression. Copying the bytes into `out` before returning is what makes that
// usable; keeping the views would leave them dangling.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// This is a test of characters, not of grammar: "()", "+" and "..." pass here, yet the reply tests
// below expect the apology for each of them.
TEST(IsArithmetic, AcceptsOnlyDigitsOperatorsPointsAndWhitespace) {
  struct Case {
    const char* segment;
    bool arithmetic;
  } cases[] = {
      {"123", true},
      {"1+1", true},
      {"()", true},
      {"+", true},
      {"...", true},
      {"１２+１", true},          // full-width digits
      {"١٢+٣", true},             // Arabic-Indic digits
      {"1\u30002", true},         // ideographic space passes the test
      {"1\u00a0+\u20282", true},  // any of the whitespace characters
      {"1＋1", false},            // full-width plus
      {"2×3", false},
      {"6÷3", false},
      {"5%", false},
      {"1e5", false},
      {"1,000", false},
      {"1\ufeff+1", false},  // U+FEFF is not whitespace
      {"1\u200b+1", false},  // nor is U+200B
      {"一+一", false},      // Chinese numerals are not Nd digits
      {"Ⅻ", false},          // nor are Roman numerals
      {"1+1等于", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_arithmetic(c.segment), c.arithmetic) << c.segment;
}

// `result` holds only the number, without the echoed segment or the closing "。".
struct ReplyCase {
  std::string segment;
  std::string result;  // empty: the apology
};

// The expected reply is built from the segment exactly as typed, so "1 + 1" must give "1 + 1等于2。"
// and full-width digits must come back full-width. A mismatch doesn't stop the loop, so the
// remaining rows still run.
void expect_replies(const std::vector<ReplyCase>& cases) {
  for (const ReplyCase& c : cases) {
    std::string want = c.result.empty() ? kApology : c.segment + "等于" + c.result + "。";
    EXPECT_EQ(arithmetic_reply(c.segment), want) << "segment: " << c.segment;
  }
}

// 2**200 has 61 digits and ends in 376; rounding to 60 significant digits and padding with a zero
// gives the 380 expected here. 10**61//1 fails because its integer quotient would need 62 digits.
// "//" truncates toward zero, so -7//2 is -3, not -4.
TEST(ArithmeticReply, DocumentedEdgeCases) {
  expect_replies({
      {"1+1", "2"},
      {"1 + 1", "2"},  // echoed with its spaces
      {"1/3", cat({"0.", repeat("3", 50)})},
      {"2/3", cat({"0.", repeat("6", 49), "7"})},
      {"2**0.5", "1.41421356237309504880168872420969807856967187537695"},
      {"2**200", "1606938044258990275541962092341162602522202993782792835301380"},
      {"0.1+0.2", "0.3"},
      {"10/4", "2.5"},
      {"-7//2", "-3"},
      {"-2**2", "-4"},
      {"2**-1", "0.5"},
      {"007", "7"},
      {"１２+１", "13"},
      {"0*-1", "-0"},
      {"-0", "0"},
      {"0**-1", "Infinity"},
      {"1/0", ""},
      {"0/0", ""},
      {"0**0", ""},
      {"(-8)**(1/3)", ""},
      {"9**9**9", ""},
      {"10**61//1", ""},
      {"()", ""},
      {".", ""},
      {"1.", ""},
      {".5", ""},
      {"1 2", ""},
      {"2(3)", ""},
      {"+", ""},
  });
}

TEST(ArithmeticReply, LongNumbersAreExactUntilAnOperationRoundsThem) {
  // 65 digits, five more than an operation keeps. A sign counts as an operation, so the trailing
  // 12345 becomes 00000, while the bare or parenthesised number keeps every digit.
  const std::string n = "12345678901234567890123456789012345678901234567890123456789012345";
  expect_replies({
      {n, n},
      {cat({"(", n, ")"}), n},  // parentheses are not an operation
      {cat({"-", n}),
       cat({"-123456789012345678901234567890123456789012345678901234567890", repeat("0", 5)})},
      {cat({"+", n}),
       cat({"123456789012345678901234567890123456789012345678901234567890", repeat("0", 5)})},
      {cat({"0.", repeat("0", 60), "1"}), "0"},  // echoed value still gets 50 decimals
      {cat({"0.", repeat("0", 49), "15"}),
       cat({"0.", repeat("0", 49), "2"})},  // half-even at the 50th
      {cat({"0.", repeat("0", 49), "25"}), cat({"0.", repeat("0", 49), "2"})},
      {cat({"0.", repeat("0", 49), "251"}), cat({"0.", repeat("0", 49), "3"})},
  });
}

// What counts is whether a parenthesis is still open at the break: in "((1)\n+2)" the outer one
// is, in "(1)\n+2" none is.
TEST(ArithmeticReply, LineBreaksOnlyInsideParentheses) {
  expect_replies({
      {"(1+\n2)", "3"},
      {"(1+\r\n2)", "3"},
      {"((1)\n+2)", "3"},
      {"1+\n2", ""},
      {"1+\r2", ""},
      {"(1)\n+2", ""},
  });
}

TEST(ArithmeticReply, SpacesTabsAndFormFeedsAreIgnoredOtherWhitespaceFails) {
  expect_replies({
      {"1\t+\f2", "3"},
      {"( 1 + 2 ) * 3", "9"},
      {"1\u3000+2", ""},
      {"1\u00a0+2", ""},
      {"1\v+2", ""},
      {"1\x1c+2", ""},
      {"1\u2028+2", ""},
      {"1 000", ""},  // whitespace splits a number
  });
}

TEST(ArithmeticReply, SyntaxErrorsOfEveryKind) {
  expect_replies({
      {"2 * * 3", ""},                                              // "**" only when touching
      {"2 / / 3", ""},                                              // "//" likewise
      {"2***3", ""},                                                // "**" then "*"
      {"1..2", ""},                                                 // stray points
      {"1.2.3", ""},   {"...", ""},  {"1.+2", ""}, {"(1)(2)", ""},  // operands side by side
      {"(2)3", ""},    {"1+", ""},                                  // missing operands
      {"*3", ""},      {"2**", ""},  {"-", ""},    {"1*/2", ""},
      {"(1", ""},  // unbalanced parentheses
      {"1)", ""},      {"(1))", ""}, {")(", ""},   {"(()1)", ""},
      {"(+)", ""},
  });
}

// Powers group from the right: 2**3**2 is 2**9 = 512, not 8**2 = 64. The other binary operators
// group from the left: 8//3//2 is 2//2 = 1, where 8//(3//2) would be 8.
TEST(ArithmeticReply, GrammarBindingAndGrouping) {
  expect_replies({
      {"--1", "1"},
      {"+-+1", "-1"},
      {"2**3**2", "512"},
      {"2**-1**2", "0.5"},  // the sign after ** covers the power 1**2
      {"-2**-2", "-0.25"},
      {"2*-3", "-6"},
      {"1-2-3", "-4"},
      {"100/10/5", "2"},
      {"2+3*4", "14"},
      {"(2+3)*4", "20"},
      {"2*3**2", "18"},
      {"7//-2", "-3"},
      {"-7.5//2", "-3"},
      {"8//3//2", "1"},
      {"1٢3+1", "124"},  // scripts may be mixed within a number
      {"٣.١٤", "3.14"},
  });
}

// A result too small for 50 decimals prints as zero but keeps its sign, hence "-0" for -1/10**60.
// Huge exponents go two ways: 2 raised to a thousand sevens overflows and gets the apology, while
// 0.5 raised to the same power underflows to 0.
TEST(ArithmeticReply, DecimalSemantics) {
  expect_replies({
      {"1/3*3", "1"},  // 0.99.. (60 nines) rounds to 1 at 50 decimals
      {"-1/10**60", "-0"},
      {"-(0**-1)", "-Infinity"},
      {"(0*-1)**-1", "-Infinity"},  // -0 to an odd negative power
      {"(-0)**-1", "Infinity"},     // minus of 0 is 0
      {"(-2)**3", "-8"},
      {"(-2)**2", "4"},
      {"4**0.5", "2"},
      {"1.5**2.5", "2.75567596063107536047194458404412781596169091573875"},
      {"0.7**-123.456", "13291572729080492152.2085883904042290476101236898396076706025"},
      {"3**0.333", "1.44172150930193932599285899548164997369605394035095"},
      {"10**-999999/10**100", "0"},  // underflow passes silently
      {"2**-999999", "0"},
      {"(-1)**0.5", ""},      // invalid operation
      {"0**-1-0**-1", ""},    // infinity minus infinity
      {"0**-1*0", ""},        // infinity times zero
      {"1//0", ""},           // division by zero
      {"10**999999*10", ""},  // overflow
      {cat({"2**", repeat("7", 1000)}), ""},
      {cat({"0.5**", repeat("7", 1000)}), "0"},
  });
  // One factor of ten below the overflowing row above, and still written out in full, with 999999
  // zeros and no exponent.
  std::string big = arithmetic_reply("10**999999");
  EXPECT_EQ(big, cat({"10**999999等于1", repeat("0", 999999), "。"}));
}

// Integers and exponents at 2^31, 2^32 and 2^64, where 32-bit and 64-bit
// long differ: aligning operands by 10^10 and more, integer powers whose
// exponent is past 32 bits (settled by the bounds, or computed near one).
TEST(ArithmeticReply, NumbersPast32Bits) {
  expect_replies({
      {"1+0.0000000001", "1.0000000001"},
      {"1+0.0000000000000000001", "1.0000000000000000001"},
      {"4294967296*4294967296", "18446744073709551616"},
      {"18446744073709551615//4294967296", "4294967295"},
      {"2**64", "18446744073709551616"},
      {"2**-32", "0.00000000023283064365386962890625"},
      {"4294967296**0.5", "65536"},
      {"1.0**4294967296", "1"},
      {"(-1)**4294967297", "-1"},
      {"0.5**4294967296", "0"},
      {"10**-2147483648", "0"},
      {"2**4294967296", ""},
      {"1.0000000001**4294967296", "1.53648406195298669204811746724308365306831003775942"},
      {"0.9999999999**-4294967296", "1.53648406201897818001866778097534179895218272036525"},
  });
}

// The limit is on parentheses open at the same time, not on their total: the last row opens 3 *
// 199 = 597 and passes because each group closes before the next one starts.
TEST(ArithmeticReply, NestingBound) {
  expect_replies({
      {cat({repeat("(", 199), "1", repeat(")", 199)}), "1"},
      {cat({repeat("(", 200), "1", repeat(")", 200)}), ""},
      {cat({repeat("(", 100000), "1", repeat(")", 100000)}), ""},
      {cat({repeat("(1+", 199), "1", repeat(")", 199)}), "200"},
      // 199 at once, several times over, is fine
      {cat({repeat(cat({repeat("(", 199), "1", repeat(")", 199), "+"}), 3), "1"}), "4"},
  });
}

// Signs and binary operators share one budget of 1000, so 500 minuses plus 500 "*1" just fit and
// one more fails. "**" counts once, or the row with 1000 of them would exceed the limit.
TEST(ArithmeticReply, OperatorTokenBound) {
  expect_replies({
      {cat({"1", repeat("+1", 1000)}), "1001"},
      {cat({"1", repeat("+1", 1001)}), ""},
      {cat({repeat("-", 1000), "1"}), "1"},
      {cat({repeat("-", 1001), "1"}), ""},
      {cat({repeat("-", 500), "1", repeat("*1", 500)}), "1"},
      {cat({repeat("-", 500), "1", repeat("*1", 501)}), ""},
      {cat({"2", repeat("**1", 1000)}), "2"},
      {cat({repeat("-", 1000000), "1"}), ""},
  });
}

TEST(ArithmeticReply, ManyThreadsAtOnce) {
  const std::vector<std::string> segments = {
      "1/3",           "2**0.5", "-7//2",
      "0.7**-123.456", "2**200", "1/0",
      "3**0.333",      "0*-1",   "12345678901234567890*98765432109876543210",
  };
  // Computed on this thread before the others start, so they compare concurrent results with
  // sequential ones. The segments include a failing one, "1/0".
  std::vector<std::string> expected;
  for (const std::string& s : segments) expected.push_back(arithmetic_reply(s));
  std::vector<std::thread> threads;
  // Sized up front, with one element per thread: each thread writes only its own, so the counters
  // need no lock or atomic.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs. The other
    // captures are references to locals that outlive the threads, as all are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Starting at offset `t` makes the eight threads begin on different segments of the nine,
        // so different expressions tend to be evaluated at the same moment.
        for (size_t i = 0; i < segments.size(); ++i) {
          if (arithmetic_reply(segments[(i + t) % segments.size()]) !=
              expected[(i + t) % segments.size()]) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  // Joining must come before the counters are read, and before `threads` is destroyed, since
  // destroying a joinable std::thread terminates the program.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tovix
