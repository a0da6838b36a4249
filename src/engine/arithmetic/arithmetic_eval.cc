// Operator-precedence evaluation of arithmetic tokens (see arithmetic_eval.h).
#include "engine/arithmetic/arithmetic_eval.h"

#include <utility>
#include <vector>

#include "engine/arithmetic/arithmetic_lexer.h"

namespace tovix {
namespace {

// Turns an arithmetic segment into one decimal value in a single left-to-right pass over the
// lexer's tokens. Numbers go on a value stack, operators and open parentheses on an operator
// stack, and a new operator or a closing parenthesis first applies the waiting operators that bind
// tightly enough. One decimal context is shared by the whole pass, so an error flag raised by any
// step ends the evaluation with no value.
enum class Op : uint8_t {
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kDivideInteger,
  kPower,
  kPlus,
  kMinus,
  kOpen
};

// Prefix signs sit between the product operators and power, so -2**2 is -(2**2) = -4, while -2*3
// negates the 2 first.
int precedence(Op op) {
  switch (op) {
    case Op::kAdd:
    case Op::kSubtract:
      return 1;
    case Op::kMultiply:
    case Op::kDivide:
    case Op::kDivideInteger:
      return 2;
    case Op::kPlus:
    case Op::kMinus:
      return 3;  // binds tighter than * but looser than **
    case Op::kPower:
      return 4;
    case Op::kOpen:
      break;
  }
  return 0;
}

// run() deals with numbers and parentheses before calling this, so the default is left to the
// power token.
Op binary_op(TokenKind kind) {
  switch (kind) {
    case TokenKind::kPlus:
      return Op::kAdd;
    case TokenKind::kMinus:
      return Op::kSubtract;
    case TokenKind::kStar:
      return Op::kMultiply;
    case TokenKind::kSlash:
      return Op::kDivide;
    case TokenKind::kDoubleSlash:
      return Op::kDivideInteger;
    default:
      return Op::kPower;
  }
}

// Good for one run: neither the stacks nor the context flags are cleared, so each segment needs a
// new object.
class Evaluator {
 public:
  std::optional<Decimal> run(std::string_view segment) {
    ArithmeticLexer lexer(segment);
    bool expect_operand = true;
    Token t{TokenKind::kOpen, Decimal()};
    for (;;) {
      const ArithmeticLexer::Status status = lexer.next(t);
      if (status == ArithmeticLexer::Status::kError) return std::nullopt;
      if (status == ArithmeticLexer::Status::kEnd) break;
      if (expect_operand) {
        switch (t.kind) {
          case TokenKind::kNumber:
            values_.push_back(std::move(t.value));  // numbers keep their exact value
            expect_operand = false;
            break;
          case TokenKind::kOpen:
            ops_.push_back(Op::kOpen);
            break;
          case TokenKind::kPlus:
            // A prefix sign is pushed without applying anything, since its operand is still to
            // come. In 2**-1 the power waits below the minus, which is applied first.
            ops_.push_back(Op::kPlus);
            break;
          case TokenKind::kMinus:
            ops_.push_back(Op::kMinus);
            break;
          default:  // missing operand or empty parentheses
            return std::nullopt;
        }
        continue;
      }
      switch (t.kind) {
        case TokenKind::kNumber:
        case TokenKind::kOpen:  // two operands side by side
          return std::nullopt;
        case TokenKind::kClose:
          while (!ops_.empty() && ops_.back() != Op::kOpen) {
            if (!apply_top()) return std::nullopt;
          }
          if (ops_.empty()) return std::nullopt;
          ops_.pop_back();
          break;
        default: {
          const Op op = binary_op(t.kind);
          const int p = precedence(op);
          // Left-grouping operators first finish what binds as tightly;
          // "**" groups from the right and waits.
          while (
              !ops_.empty() && ops_.back() != Op::kOpen &&
              (precedence(ops_.back()) > p || (precedence(ops_.back()) == p && op != Op::kPower))) {
            if (!apply_top()) return std::nullopt;
          }
          ops_.push_back(op);
          expect_operand = true;
        }
      }
    }
    // Catches a trailing operator such as "2+" as well as input without any token.
    if (expect_operand) return std::nullopt;
    while (!ops_.empty()) {
      if (ops_.back() == Op::kOpen) return std::nullopt;  // unclosed parenthesis
      if (!apply_top()) return std::nullopt;
    }
    if (values_.size() != 1) return std::nullopt;
    return std::move(values_.back());
  }

 private:
  bool apply_top() {
    const Op op = ops_.back();
    ops_.pop_back();
    if (op == Op::kPlus || op == Op::kMinus) {
      if (values_.empty()) return false;
      Decimal& v = values_.back();
      // Even a prefix plus rounds to the context's precision, whereas a number without an operator
      // is returned as read.
      v = op == Op::kPlus ? plus(v, ctx_) : minus(v, ctx_);
      return ok();
    }
    if (values_.size() < 2) return false;
    // The right operand was pushed last, so it comes off first; the result then overwrites the
    // left one in place.
    Decimal rhs = std::move(values_.back());
    values_.pop_back();
    Decimal& lhs = values_.back();
    switch (op) {
      case Op::kAdd:
        lhs = add(lhs, rhs, ctx_);
        break;
      case Op::kSubtract:
        lhs = subtract(lhs, rhs, ctx_);
        break;
      case Op::kMultiply:
        lhs = multiply(lhs, rhs, ctx_);
        break;
      case Op::kDivide:
        lhs = divide(lhs, rhs, ctx_);
        break;
      case Op::kDivideInteger:
        lhs = divide_integer(lhs, rhs, ctx_);
        break;
      default:
        lhs = power(lhs, rhs, ctx_);
        break;
    }
    return ok();
  }

  // Flags accumulate over the run, and inexact or rounded results are accepted.
  bool ok() const { return (ctx_.flags & (kInvalidOperation | kDivisionByZero | kOverflow)) == 0; }

  DecimalContext ctx_ = arithmetic_context();
  std::vector<Decimal> values_;
  std::vector<Op> ops_;
};

}  // namespace

DecimalContext arithmetic_context() {
  DecimalContext ctx;
  ctx.precision = 60;
  ctx.rounding = Rounding::kHalfEven;
  ctx.emax = 999999;
  ctx.emin = -999999;
  ctx.clamp = false;
  return ctx;
}

std::optional<Decimal> evaluate_arithmetic(std::string_view segment) {
  return Evaluator().run(segment);
}

}  // namespace tovix
