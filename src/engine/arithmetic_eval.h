// Evaluates arithmetic tokens with the 60-digit decimal context.
//
// Grammar, loosest first: expression = term {("+"|"-") term}; term = factor
// {("*"|"/"|"//") factor}; factor = ("+"|"-") factor | power; power = operand
// ["**" factor]; operand = number | "(" expression ")". Binary operators
// group from the left except "**", which groups from the right; a sign
// before an operand covers a following power ("-2**2" is -4).
//
// The parser is an operator-precedence (shunting-yard) loop over explicit
// stacks, so no input can exhaust the call stack.
#pragma once

#include <optional>
#include <vector>

#include "engine/arithmetic_lexer.h"
#include "engine/decimal.h"

namespace tovix {

// The value of the expression, or nothing on a syntax error or when an
// operation raises invalid operation, division by zero or overflow. Other
// conditions (inexact, rounded, underflow, subnormal, clamped) pass.
std::optional<Decimal> evaluate_arithmetic(const std::vector<Token>& tokens);

// The context every evaluation uses: precision 60, half-even, exponents
// -999999..999999, no clamping.
DecimalContext arithmetic_context();

}  // namespace tovix
