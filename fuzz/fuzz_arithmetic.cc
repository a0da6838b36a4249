// Arithmetic replies on any segment: never a crash, hang or runaway memory
// (run with -timeout and -rss_limit_mb), always valid UTF-8 of the documented
// shape, an apology for every segment is_arithmetic refuses, and the same
// value by two routes where both must agree:
//  * with the text cut at its first "," into a and b, each an expression on
//    its own, "(a)+(b)" and "(b)+(a)" give the same result, and so do
//    "(a)*(b)" and "(b)*(a)" (one rounding of the same exact value);
//  * a finite result R of at most 60 significant digits is exactly
//    representable in the 60-digit context and has at most 50 decimals, so
//    "+R" evaluates to R again (a negative zero to "0": minus and plus of a
//    zero give +0 when rounding half-even).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/arithmetic/arithmetic.h"
#include "fuzz/fuzz_support.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {
namespace {

using fuzz::show;

constexpr std::string_view kApology = "对不起，我不能解析这个数学问题。";
constexpr std::string_view kEquals = "等于";
constexpr std::string_view kStop = "。";

// The result text of `reply` for `segment`, or nothing for the apology.
// Checks the reply's shape.
std::optional<std::string> result_of(std::string_view segment, const std::string& reply) {
  FUZZ_CHECK(is_valid_utf8(reply), "reply to " + show(segment) + " is not UTF-8");
  if (reply == kApology) return std::nullopt;
  const size_t head = segment.size() + kEquals.size();
  FUZZ_CHECK(reply.size() > head + kStop.size() && reply.starts_with(segment) &&
                 reply.compare(segment.size(), kEquals.size(), kEquals) == 0 &&
                 reply.ends_with(kStop),
             "reply " + show(reply) + " to " + show(segment));
  std::string result = reply.substr(head, reply.size() - head - kStop.size());
  const std::string_view digits = std::string_view(result).substr(result.starts_with('-') ? 1 : 0);
  if (digits == "Infinity") return result;
  // Plain notation: digits, at most one point with 1..50 digits after it,
  // no trailing zero after the point.
  const size_t point = digits.find('.');
  bool ok = !digits.empty() && digits.find_first_not_of("0123456789.") == std::string_view::npos &&
            point != 0 && (digits.size() == 1 || digits[0] != '0' || point == 1);
  if (ok && point != std::string_view::npos) {
    const std::string_view fraction = digits.substr(point + 1);
    ok = !fraction.empty() && fraction.size() <= 50 &&
         fraction.find('.') == std::string_view::npos && fraction.back() != '0';
  }
  FUZZ_CHECK(ok, "result " + show(result) + " of " + show(segment));
  return result;
}

std::optional<std::string> evaluate(std::string_view segment) {
  return result_of(segment, arithmetic_reply(segment));
}

// Digits from the first to the last non-zero one, the point not counted.
size_t significant_digits(std::string_view result) {
  std::string digits;
  for (char c : result)
    if (c >= '0' && c <= '9') digits += c;
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  return digits.find_last_not_of('0') - first + 1;
}

void check_commutes(std::string_view a, std::string_view b, std::string_view op) {
  const std::string ab = "(" + std::string(a) + ")" + std::string(op) + "(" + std::string(b) + ")";
  const std::string ba = "(" + std::string(b) + ")" + std::string(op) + "(" + std::string(a) + ")";
  const std::optional<std::string> x = evaluate(ab), y = evaluate(ba);
  FUZZ_CHECK(x == y, show(ab) + " gives " + show(x.value_or("(apology)")) + " but " + show(ba) +
                         " gives " + show(y.value_or("(apology)")));
}

}  // namespace
}  // namespace tovix

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovix;
  const std::string text = repair_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  // The bot hands over stripped, non-empty segments.
  const std::string_view segment = strip(text);
  if (segment.empty()) return 0;
  const std::optional<std::string> r = evaluate(segment);
  // Every character the lexer takes is an arithmetic one.
  FUZZ_CHECK(!r || is_arithmetic(segment),
             show(segment) + " is no arithmetic segment but gives " + show(*r));
  if (r && !r->ends_with("Infinity") && significant_digits(*r) <= 60) {
    const std::string again = "+" + *r;
    const std::string want = significant_digits(*r) == 0 ? "0" : *r;
    const std::optional<std::string> back = evaluate(again);
    FUZZ_CHECK(back == want, show(segment) + " gives " + show(*r) + " but " + show(again) +
                                 " gives " + show(back.value_or("(apology)")));
  }

  const size_t comma = segment.find(',');
  if (comma == std::string_view::npos) return 0;
  const std::string_view a = strip(segment.substr(0, comma)), b = strip(segment.substr(comma + 1));
  if (a.empty() || b.empty() || !is_arithmetic(a) || !is_arithmetic(b)) return 0;
  // Only expressions that stand on their own are balanced, so that "(a)" is
  // one operand.
  if (!evaluate(a) || !evaluate(b)) return 0;
  check_commutes(a, b, "+");
  check_commutes(a, b, "*");
  return 0;
}
