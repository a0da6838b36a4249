// The similarity ratio: worked cases, the fast matcher against the literal
// reference, and both against Python's difflib.
#include "engine/similarity/similarity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "random_text.h"
#include "reference/similarity_reference.h"
#include "text/utf8.h"

namespace tovix {
namespace {

using testing::RandomText;

// A text of `length` characters: "ab", then four "x", then distinct CJK
// characters. From 200 characters on, "x" (more than length / 100 + 1 times)
// is popular.
std::string with_popular_x(size_t length) {
  std::u32string s = U"abxxxx";
  for (char32_t c = 0x4E00; s.size() < length; ++c) s.push_back(c);
  return to_utf8(s);
}

TEST(Similarity, WorkedCases) {
  struct Case {
    std::string a, b;
    double ratio;
  } cases[] = {
      {"", "", 1.0},
      {"abc", "", 0.0},
      {"", "abc", 0.0},
      {"你好吗", "你好吗", 1.0},
      {"abcd", "bcde", 0.75},
      {"今天天气怎么样", "天气", 4.0 / 9.0},
      {"abc", "xyz", 0.0},
      // The longest block is found first; "ab" then matches nothing after it.
      {"abxcd", "cdxab", 2.0 * 2 / 10},
      // Widening may take in popular characters: the run "ab" starts a block
      // that then grows over "xxxx".
      {"abxxxx", with_popular_x(200), 2.0 * 6 / 206},
      // A popular character cannot start a block ...
      {"xxxx", with_popular_x(200), 0.0},
      // ... unless the question is shorter than 200 characters.
      {"xxxx", with_popular_x(199), 2.0 * 4 / 203},
      // An empty block still widens forwards over equal leading characters,
      // popular ones included.
      {"abxxxx", "xxxx" + with_popular_x(200), 2.0 * 6 / 210},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(similarity(c.a, c.b), c.ratio) << c.a << " / " << c.b;
    EXPECT_EQ(reference::similarity(c.a, c.b), c.ratio) << c.a << " / " << c.b;
  }
}

TEST(Similarity, OrderOfArgumentsMatters) {
  // With b long and "x" popular in it, a = "xxxx" finds nothing; swapped,
  // the long text is a and "xxxx" is indexed.
  const std::string long_text = with_popular_x(200);
  EXPECT_EQ(similarity("xxxx", long_text), 0.0);
  EXPECT_EQ(similarity(long_text, "xxxx"), 2.0 * 4 / 204);
}

// Pairs of texts that stress the block search: tiny alphabets (many equal
// runs, ties), Chinese, mixed planes, and long texts with popular characters.
std::vector<std::pair<std::u32string, std::u32string>> random_pairs(uint64_t seed, size_t count) {
  RandomText r(seed);
  std::vector<std::pair<std::u32string, std::u32string>> pairs;
  const std::u32string_view alphabets[] = {testing::kTiny, testing::kSmall, testing::kChinese,
                                           testing::kMixed};
  for (size_t k = 0; k < count; ++k) {
    std::u32string_view alphabet = alphabets[r.below(4)];
    size_t la = r.below(r.chance(0.2) ? 400 : 30);
    size_t lb = r.chance(0.25) ? 195 + r.below(220) : r.below(30);
    std::u32string a = r.text(la, alphabet);
    std::u32string b = r.chance(0.5) ? r.edit(a, r.below(6), alphabet) : r.text(lb, alphabet);
    if (r.chance(0.3)) b = r.text(r.below(20), alphabet) + b + r.text(r.below(20), alphabet);
    pairs.emplace_back(std::move(a), std::move(b));
  }
  return pairs;
}

TEST(Similarity, FastMatcherAgreesWithReference) {
  for (const auto& [a, b] : random_pairs(1, 4000)) {
    const std::string a8 = to_utf8(a), b8 = to_utf8(b);
    ASSERT_EQ(similarity(a8, b8), reference::similarity(a8, b8)) << a8 << " / " << b8;
  }
}

TEST(Similarity, MatcherReusedAcrossSecondTexts) {
  RandomText r(7);
  const std::u32string a = r.text(40, testing::kSmall);
  RatioMatcher matcher(a);
  for (int k = 0; k < 500; ++k) {
    const std::u32string b = r.text(r.below(k % 50 == 0 ? 400 : 60), testing::kSmall);
    matcher.load(b);
    ASSERT_EQ(ratio_from_matches(matcher.matches(), a.size() + b.size()), similarity(a, b));
  }
}

TEST(Similarity, SharedCountBoundsMatches) {
  for (const auto& [a, b] : random_pairs(3, 1000)) {
    RatioMatcher matcher(a);
    size_t shared = matcher.load(b);
    size_t matches = matcher.matches();
    ASSERT_LE(matches, shared);
    ASSERT_LE(shared, std::min(a.size(), b.size()));
  }
}

// Hand-written questions, compared pairwise.
const char* const kRealTexts[] = {
    "今天天气怎么样",
    "天气",
    "明天天气好吗",
    "你好吗",
    "你好",
    "你叫什么名字",
    "你的名字是什么",
    "iphone多少钱",
    "苹果手机多少钱一台",
    "北京是中国的首都吗",
    "中国的首都是哪里",
    "床前明月光疑是地上霜",
    "举头望明月低头思故乡",
    "hello world",
    "how are you",
    "what is your name",
    "一加一等于几",
    "谁是李白",
    "李白是谁",
    "李白是唐朝的诗人吗",
    "",
};

TEST(Similarity, AgreesWithPythonDifflib) {
#ifdef _WIN32
  // A Windows build runs under Wine, which has no python3 of its own; the
  // Linux build compares the same code with difflib, and the Windows build
  // compares it with its literal twin.
  GTEST_SKIP() << "python3 is the host's";
#endif
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* a : kRealTexts)
    for (const char* b : kRealTexts) pairs.emplace_back(a, b);
  for (const auto& [a, b] : random_pairs(2, 3000)) pairs.emplace_back(to_utf8(a), to_utf8(b));

  const auto input = std::filesystem::temp_directory_path() /
                     ("tovix_difflib_" + std::to_string(std::random_device()()) + ".jsonl");
  {
    std::ofstream out(input);
    for (const auto& [a, b] : pairs) out << nlohmann::json::array({a, b}).dump() << '\n';
  }
  const std::string command =
      "python3 '" TOVIX_SOURCE_DIR "/tests/engine/difflib_ratio.py' < '" + input.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128];
  size_t k = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    ASSERT_LT(k, pairs.size());
    const double expected = std::strtod(line, nullptr);
    const auto& [a, b] = pairs[k++];
    ASSERT_EQ(similarity(a, b), expected) << a << " / " << b;
    ASSERT_EQ(reference::similarity(a, b), expected) << a << " / " << b;
  }
  EXPECT_EQ(pclose(pipe), 0);
  std::filesystem::remove(input);
  EXPECT_EQ(k, pairs.size()) << "python3 gave too few results";
}

}  // namespace
}  // namespace tovix
