// Tokenizer for arithmetic segments (see arithmetic_lexer.h).
#include "engine/arithmetic_lexer.h"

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

std::optional<std::vector<Token>> tokenize_arithmetic(std::string_view text) {
  std::vector<Token> tokens;
  int depth = 0;
  int operators = 0;
  size_t pos = 0;
  auto add_operator = [&](TokenKind kind) {
    tokens.push_back(Token{kind, Decimal()});
    return ++operators <= kMaxOperatorTokens;
  };
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_digit(c)) {
      pos = start;
      std::string digits;
      read_digits(text, pos, digits);
      int64_t fraction = 0;
      if (peek(text, pos) == U'.' && is_digit(peek(text, pos + 1))) {
        ++pos;
        fraction = static_cast<int64_t>(read_digits(text, pos, digits));
      }
      mpz_class coefficient;
      mpz_set_str(coefficient.get_mpz_t(), digits.c_str(), 10);
      tokens.push_back(
          Token{TokenKind::kNumber, Decimal(false, std::move(coefficient), -fraction)});
      continue;
    }
    bool ok = true;
    switch (c) {
      case U' ':
      case U'\t':
      case U'\f':
        break;
      case U'\r':
      case U'\n':
        ok = depth > 0;  // a line break continues the expression only inside parentheses
        break;
      case U'+':
        ok = add_operator(TokenKind::kPlus);
        break;
      case U'-':
        ok = add_operator(TokenKind::kMinus);
        break;
      case U'*':
        if (peek(text, pos) == U'*') {
          ++pos;
          ok = add_operator(TokenKind::kDoubleStar);
        } else {
          ok = add_operator(TokenKind::kStar);
        }
        break;
      case U'/':
        if (peek(text, pos) == U'/') {
          ++pos;
          ok = add_operator(TokenKind::kDoubleSlash);
        } else {
          ok = add_operator(TokenKind::kSlash);
        }
        break;
      case U'(':
        ok = ++depth <= kMaxOpenParentheses;
        tokens.push_back(Token{TokenKind::kOpen, Decimal()});
        break;
      case U')':
        ok = --depth >= 0;
        tokens.push_back(Token{TokenKind::kClose, Decimal()});
        break;
      default:  // a stray ".", whitespace other than the above, anything else
        ok = false;
        break;
    }
    if (!ok) return std::nullopt;
  }
  return tokens;
}

}  // namespace tovix
