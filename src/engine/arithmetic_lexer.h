// Splits an arithmetic segment into tokens.
//
// A number is a run of decimal digits of any script (valued by ICU), mixed
// freely, optionally followed by "." and a second run; its value is exact.
// "**" and "//" are single tokens only when their characters touch. Spaces,
// tabs and form feeds between tokens are ignored; CR and LF are ignored only
// inside parentheses; any other character, other whitespace included, and a
// "." that is not a number's point make the segment untokenizable.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/decimal.h"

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

// The tokens of `segment` (valid UTF-8), or nothing when it holds a
// character that no token accepts, or exceeds one of the limits above.
std::optional<std::vector<Token>> tokenize_arithmetic(std::string_view segment);

}  // namespace tovix
