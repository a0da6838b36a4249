// Random texts for the similarity tests: strings over chosen alphabets and
// edited copies of them, from a seeded generator so failures repeat.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace tovix::testing {

class RandomText {
 public:
  explicit RandomText(uint64_t seed) : rng_(seed) {}

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::u32string text(size_t length, std::u32string_view alphabet) {
    std::u32string s;
    for (size_t i = 0; i < length; ++i) s.push_back(alphabet[below(alphabet.size())]);
    return s;
  }

  // `edits` random replacements, deletions and insertions.
  std::u32string edit(std::u32string s, size_t edits, std::u32string_view alphabet) {
    for (size_t e = 0; e < edits; ++e) {
      const char32_t c = alphabet[below(alphabet.size())];
      switch (below(3)) {
        case 0:
          if (!s.empty()) s[below(s.size())] = c;
          break;
        case 1:
          if (!s.empty()) s.erase(below(s.size()), 1);
          break;
        default:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(below(s.size() + 1)), c);
      }
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// Alphabets: tiny (many repeats and ties), common Chinese characters, and a
// mix with a letter outside the BMP.
inline constexpr std::u32string_view kTiny = U"ab";
inline constexpr std::u32string_view kSmall = U"abcde";
inline constexpr std::u32string_view kChinese = U"的是什么怎样天气你好吗我们今年多少钱";
inline constexpr std::u32string_view kMixed = U"ab的是什么x\U00020000y天";

}  // namespace tovix::testing
