// Tokenizer for arithmetic segments (see arithmetic_lexer.h).
#include "engine/arithmetic/arithmetic_lexer.h"

#include <unicode/uchar.h>

#include <string>

#include "text/utf8.h"

namespace tovix {
namespace {

bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

// Reads a run of digits starting at `pos`, appending their ASCII forms to
// `out`; returns how many were read.
size_t read_digits(std::string_view text, size_t& pos, std::string& out) {
  size_t count = 0;
  while (pos < text.size()) {
    size_t next = pos;
    char32_t c = next_code_point(text, next);
    if (!is_digit(c)) break;
    out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
    pos = next;
    ++count;
  }
  return count;
}

// The character at `pos` without consuming it, or 0 at the end.
char32_t peek(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  return next_code_point(text, pos);
}

}  // namespace

ArithmeticLexer::Status ArithmeticLexer::next(Token& token) {
  auto one = [&](TokenKind kind) {
    token = Token{kind, Decimal()};
    return Status::kToken;
  };
  auto op = [&](TokenKind kind) {
    if (++operators_ > kMaxOperatorTokens) return Status::kError;
    return one(kind);
  };
  while (pos_ < text_.size()) {
    const size_t start = pos_;
    const char32_t c = next_code_point(text_, pos_);
    if (is_digit(c)) {
      pos_ = start;
      std::string digits;
      read_digits(text_, pos_, digits);
      int64_t fraction = 0;
      if (peek(text_, pos_) == U'.' && is_digit(peek(text_, pos_ + 1))) {
        ++pos_;
        fraction = static_cast<int64_t>(read_digits(text_, pos_, digits));
      }
      mpz_class coefficient;
      mpz_set_str(coefficient.get_mpz_t(), digits.c_str(), 10);
      token = Token{TokenKind::kNumber, Decimal(false, std::move(coefficient), -fraction)};
      return Status::kToken;
    }
    switch (c) {
      case U' ':
      case U'\t':
      case U'\f':
        continue;
      case U'\r':
      case U'\n':
        // A line break continues the expression only inside parentheses.
        if (depth_ > 0) continue;
        return Status::kError;
      case U'+':
        return op(TokenKind::kPlus);
      case U'-':
        return op(TokenKind::kMinus);
      case U'*':
        if (peek(text_, pos_) == U'*') {
          ++pos_;
          return op(TokenKind::kDoubleStar);
        }
        return op(TokenKind::kStar);
      case U'/':
        if (peek(text_, pos_) == U'/') {
          ++pos_;
          return op(TokenKind::kDoubleSlash);
        }
        return op(TokenKind::kSlash);
      case U'(':
        if (++depth_ > kMaxOpenParentheses) return Status::kError;
        return one(TokenKind::kOpen);
      case U')':
        if (--depth_ < 0) return Status::kError;
        return one(TokenKind::kClose);
      default:  // a stray ".", whitespace other than the above, anything else
        return Status::kError;
    }
  }
  return Status::kEnd;
}

}  // namespace tovix
