// The arithmetic test and the arithmetic reply (see arithmetic.h).
#include "engine/arithmetic/arithmetic.h"

#include <unicode/uchar.h>

#include "engine/arithmetic/arithmetic_eval.h"
#include "engine/arithmetic/arithmetic_format.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {
namespace {

// The reply given for any expression that cannot be evaluated; no detail.
constexpr std::string_view kArithmeticApology = "对不起，我不能解析这个数学问题。";

}  // namespace

bool is_arithmetic(std::string_view segment) {
  size_t pos = 0;
  while (pos < segment.size()) {
    const char32_t c = next_code_point(segment, pos);
    switch (c) {
      case U'+':
      case U'-':
      case U'*':
      case U'/':
      case U'(':
      case U')':
      case U'.':
        continue;
      default:
        break;
    }
    if (is_whitespace(c)) continue;
    if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return false;
  }
  return true;
}

std::string arithmetic_reply(std::string_view segment) {
  std::optional<Decimal> value = evaluate_arithmetic(segment);
  if (!value) return std::string(kArithmeticApology);
  std::string reply(segment);
  reply.append("等于");
  reply.append(format_arithmetic_result(*value));
  reply.append("。");
  return reply;
}

}  // namespace tovix
