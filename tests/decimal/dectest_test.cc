// Runs the decimal layer over the General Decimal Arithmetic test vectors
// (*.decTest, Debian package libpython3.11-testsuite): every case of the
// operations we implement whose context and operands we support, comparing
// both the result string and the set of raised conditions.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "decimal/decimal.h"

namespace tovix {
namespace {

constexpr const char* kDataDir = "/usr/lib/python3.11/test/decimaltestdata/";

// Cases that do not apply, each with its reason; they are counted, not run.
const std::map<std::string, std::string>& known_failures() {
  static const std::map<std::string, std::string> list = {
      // The reference implementation refuses contexts beyond its own limits
      // (precision above 99999999 or exponent limits beyond 999999) with
      // Invalid_context. That limit is not part of the arithmetic model; our
      // layer accepts any context, so these cases do not apply.
      {"powx4001", "reference-implementation context limit (Invalid_context)"},
      {"powx4002", "reference-implementation context limit (Invalid_context)"},
      {"powx4003", "reference-implementation context limit (Invalid_context)"},
      {"powx4005", "reference-implementation context limit (Invalid_context)"},
      {"powx4008", "reference-implementation context limit (Invalid_context)"},
      {"powx4010", "reference-implementation context limit (Invalid_context)"},
      {"powx4012", "reference-implementation context limit (Invalid_context)"},
      {"powx4014", "reference-implementation context limit (Invalid_context)"},
      // Likewise the reference implementation refuses integer exponents
      // above 999999999; the model computes 7**1000000000, which our layer
      // does (1.03337234E+845098040 at precision 9).
      {"powx1183", "reference-implementation exponent limit (Invalid_context)"},
      {"powx1184", "reference-implementation exponent limit (Invalid_context)"},
  };
  return list;
}

unsigned condition_bit(const std::string& name) {
  static const std::map<std::string, unsigned> bits = {
      {"clamped", kClamped},
      {"division_by_zero", kDivisionByZero},
      {"division_impossible", kInvalidOperation},
      {"division_undefined", kInvalidOperation},
      {"inexact", kInexact},
      {"invalid_context", kInvalidOperation},
      {"invalid_operation", kInvalidOperation},
      {"conversion_syntax", kInvalidOperation},
      {"overflow", kOverflow},
      {"rounded", kRounded},
      {"subnormal", kSubnormal},
      {"underflow", kUnderflow},
  };
  auto it = bits.find(name);
  return it == bits.end() ? 0 : it->second;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits a line into tokens: whitespace separates, '...' and "..." quote
// (a doubled quote stands for itself), "--" starts a comment.
std::vector<std::string> tokenize(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    char ch = line[i];
    if (std::isspace(static_cast<unsigned char>(ch))) {
      ++i;
    } else if (ch == '-' && i + 1 < line.size() && line[i + 1] == '-') {
      break;
    } else if (ch == '\'' || ch == '"') {
      std::string tok;
      ++i;
      while (i < line.size()) {
        if (line[i] == ch) {
          if (i + 1 < line.size() && line[i + 1] == ch) {
            tok += ch;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        tok += line[i++];
      }
      out.push_back(tok);
    } else {
      std::string tok;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
        tok += line[i++];
      }
      out.push_back(tok);
    }
  }
  return out;
}

std::optional<Rounding> rounding_named(const std::string& name) {
  static const std::map<std::string, Rounding> modes = {
      {"half_even", Rounding::kHalfEven}, {"half_up", Rounding::kHalfUp},
      {"half_down", Rounding::kHalfDown}, {"up", Rounding::kUp},
      {"down", Rounding::kDown},          {"ceiling", Rounding::kCeiling},
      {"floor", Rounding::kFloor},        {"05up", Rounding::kZeroFiveUp},
  };
  auto it = modes.find(name);
  if (it == modes.end()) return std::nullopt;
  return it->second;
}

struct FileTally {
  int passed = 0;
  int skipped_nan = 0;  // NaN or sNaN operands: outside our scope
  int unsupported = 0;  // other operations, subset arithmetic
  // Operands the parser refused. Every operand of a supported operation is
  // in the decimal string syntax, so each refusal is a parser fault unless
  // the vector is listed with its reason.
  int unparsed = 0;
  int listed = 0;  // known failures, listed with reasons
  std::vector<std::string> failures;
};

FileTally run_file(const std::string& name) {
  FileTally tally;
  std::ifstream in(std::string(kDataDir) + name + ".decTest");
  if (!in) {
    tally.failures.push_back("cannot open " + name + ".decTest (run scripts/setup.sh)");
    return tally;
  }
  DecimalContext ctx;
  bool extended = true;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> tok = tokenize(line);
    if (tok.empty()) continue;
    if (tok[0].back() == ':') {
      std::string key = lower(tok[0].substr(0, tok[0].size() - 1));
      std::string value = tok.size() > 1 ? lower(tok[1]) : "";
      if (key == "precision") ctx.precision = std::stoll(value);
      if (key == "maxexponent") ctx.emax = std::stoll(value);
      if (key == "minexponent") ctx.emin = std::stoll(value);
      if (key == "clamp") ctx.clamp = value == "1";
      if (key == "extended") extended = value == "1";
      if (key == "rounding") {
        std::optional<Rounding> r = rounding_named(value);
        if (!r) ADD_FAILURE() << "unknown rounding " << value;
        ctx.rounding = r.value_or(Rounding::kHalfEven);
      }
      continue;
    }
    auto arrow = std::find(tok.begin(), tok.end(), "->");
    if (arrow == tok.end() || tok.size() < 3 || arrow + 1 == tok.end()) continue;
    const std::string id = tok[0];
    const std::string op = lower(tok[1]);
    std::vector<std::string> operands(tok.begin() + 2, arrow);
    const std::string expected = *(arrow + 1);
    unsigned expected_flags = 0;
    for (auto it = arrow + 2; it != tok.end(); ++it) expected_flags |= condition_bit(lower(*it));

    bool nan_operand = false;
    for (const std::string& s : operands) {
      std::string l = lower(s);
      if (l.find("nan") != std::string::npos || s == "#") nan_operand = true;
    }
    if (nan_operand || expected == "#") {
      ++tally.skipped_nan;
      continue;
    }
    const bool binary = op == "add" || op == "subtract" || op == "multiply" || op == "divide" ||
                        op == "divideint" || op == "power";
    const bool unary = op == "plus" || op == "minus";
    if (!extended || (!binary && !unary) || operands.size() != (binary ? 2u : 1u)) {
      ++tally.unsupported;
      continue;
    }
    std::vector<Decimal> values;
    for (const std::string& s : operands) {
      std::optional<Decimal> d = Decimal::parse(s);
      if (!d) break;
      values.push_back(*d);
    }
    auto listed = known_failures().find(id);
    if (values.size() != operands.size()) {
      if (listed != known_failures().end()) {
        ++tally.listed;
      } else {
        ++tally.unparsed;
        tally.failures.push_back(line + "  => an operand did not parse");
      }
      continue;
    }
    if (listed != known_failures().end()) {
      ++tally.listed;
      continue;
    }
    DecimalContext c = ctx;
    c.flags = 0;
    Decimal r;
    if (op == "add") r = add(values[0], values[1], c);
    if (op == "subtract") r = subtract(values[0], values[1], c);
    if (op == "multiply") r = multiply(values[0], values[1], c);
    if (op == "divide") r = divide(values[0], values[1], c);
    if (op == "divideint") r = divide_integer(values[0], values[1], c);
    if (op == "power") r = power(values[0], values[1], c);
    if (op == "plus") r = plus(values[0], c);
    if (op == "minus") r = minus(values[0], c);
    std::string got = r.to_sci_string();
    if (got == expected && c.flags == expected_flags) {
      ++tally.passed;
    } else {
      char flags[64];
      std::snprintf(flags, sizeof flags, "flags %#x want %#x", c.flags, expected_flags);
      tally.failures.push_back(line + "  => got " + got + " " + flags);
    }
  }
  return tally;
}

class DecTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DecTest, MatchesReferenceVectors) {
  FileTally t = run_file(GetParam());
  std::printf(
      "%s.decTest: %d passed, %d listed failures, %d NaN operands skipped, %d unsupported, "
      "%d unparsed\n",
      GetParam(), t.passed, t.listed, t.skipped_nan, t.unsupported, t.unparsed);
  EXPECT_GT(t.passed, 0);
  EXPECT_EQ(t.unparsed, 0);
  for (const std::string& f : t.failures) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(Operations, DecTest,
                         ::testing::Values("add", "subtract", "multiply", "divide", "divideint",
                                           "power", "plus", "minus", "rounding"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tovix
