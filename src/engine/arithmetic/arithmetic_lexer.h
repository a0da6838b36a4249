// Splits an arithmetic segment into tokens.
//
// A number is a run of decimal digits of any script (valued by ICU), mixed
// freely, optionally followed by "." and a second run; its value is exact.
// "**" and "//" are single tokens only when their characters touch. Spaces,
// tabs and form feeds between tokens are ignored; CR and LF are ignored only
// inside parentheses; any other character, other whitespace included, and a
// "." that is not a number's point make the segment untokenizable.
#pragma once

#include <string_view>

#include "decimal/decimal.h"

namespace tovix {

enum class TokenKind : uint8_t {
  kNumber,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kDoubleStar,
  kDoubleSlash,
  kOpen,
  kClose,
};

struct Token {
  TokenKind kind;
  Decimal value;  // numbers only
};

// Limits that keep evaluation bounded: parentheses open at once, and operator
// tokens (unary and binary together) in one expression.
inline constexpr int kMaxOpenParentheses = 199;
inline constexpr int kMaxOperatorTokens = 1000;

// Reads the tokens of one segment (valid UTF-8) one at a time, so that
// memory stays bounded by the evaluator's stacks however long the segment.
class ArithmeticLexer {
 public:
  enum class Status { kToken, kEnd, kError };

  explicit ArithmeticLexer(std::string_view text) : text_(text) {}

  // Reads the next token into `token`. kError when the text holds a
  // character that no token accepts or exceeds one of the limits above.
  Status next(Token& token);

 private:
  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;      // parentheses open
  int operators_ = 0;  // operator tokens so far
};

}  // namespace tovix
