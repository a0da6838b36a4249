// Arithmetic questions: a segment made only of digits, + - * / ( ) . and
// whitespace is evaluated as an expression in 60-digit decimal floating
// point (half-even, exponents -999999..999999) instead of being looked up.
//
// Both functions are pure and may be called from any number of threads at
// once: each evaluation owns its decimal context.
#pragma once

#include <string>
#include <string_view>

namespace tovix {

// True when every character of `segment` is a decimal digit of any script
// (general category Nd), one of the ASCII characters + - * / ( ) ., or one of
// the 29 whitespace characters. `segment` is valid UTF-8.
bool is_arithmetic(std::string_view segment);

// "<segment>等于<result>。", or the arithmetic apology
// "对不起，我不能解析这个数学问题。" when the expression
// cannot be evaluated (syntax error, stray whitespace, invalid operation,
// division by zero, overflow, too deep or too long). `segment` is valid
// UTF-8, already stripped of whitespace and not empty.
std::string arithmetic_reply(std::string_view segment);

}  // namespace tovix
