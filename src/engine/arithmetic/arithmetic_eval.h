// Evaluates arithmetic tokens with the 60-digit decimal context.
//
// Grammar, loosest first: expression = term {("+"|"-") term}; term = factor
// {("*"|"/"|"//") factor}; factor = ("+"|"-") factor | power; power = operand
// ["**" factor]; operand = number | "(" expression ")". Binary operators
// group from the left except "**", which groups from the right; a sign
// before an operand covers a following power ("-2**2" is -4).
//
// The parser is an operator-precedence (shunting-yard) loop over explicit
// stacks fed by the lexer one token at a time, so no input can exhaust the
// call stack, and memory stays bounded by the operator and nesting limits.
#pragma once

#include <optional>
#include <string_view>

#include "decimal/decimal.h"

namespace tovix {

// The value of the expression in `segment` (valid UTF-8), or nothing when it
// does not tokenize or parse, or when an operation raises invalid operation,
// division by zero or overflow. Other conditions (inexact, rounded,
// underflow, subnormal, clamped) pass.
std::optional<Decimal> evaluate_arithmetic(std::string_view segment);

// The context every evaluation uses: precision 60, half-even, exponents
// -999999..999999, no clamping.
DecimalContext arithmetic_context();

}  // namespace tovix
