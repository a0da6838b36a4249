// The SIMD substring search, against std::string_view::find, including the
// two-thread split of large buffers and matches straddling it.
#include "engine/containment/byte_search.h"

#include <gtest/gtest.h>

#include <random>

namespace tovix {
namespace {

std::optional<size_t> expected(std::string_view hay, std::string_view needle) {
  size_t at = hay.find(needle);
  return at == std::string_view::npos ? std::nullopt : std::optional<size_t>(at);
}

TEST(ByteSearch, MatchesFindOnRandomSmallInputs) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20000; ++round) {
    std::string hay(rng() % 100, 'a'), needle(1 + rng() % 5, 'a');
    for (char& c : hay) c = "ab\xE4\xFF"[rng() % 4];
    for (char& c : needle) c = "ab\xE4"[rng() % 3];
    ASSERT_EQ(find_first_occurrence(hay, needle), expected(hay, needle)) << round;
  }
}

TEST(ByteSearch, LargeBufferSplitBetweenThreads) {
  const size_t n = size_t{40} << 20;
  std::string hay(n, 'x');
  const std::string needle = "天气怎么样";
  const size_t half = n / 2;
  struct Case {
    const char* name;
    std::vector<size_t> plant;
  } cases[] = {
      {"absent", {}},
      {"first half only", {123}},
      {"second half only", {half + 77}},
      {"straddles the split", {half - 4}},
      {"at the very end", {n - needle.size()}},
      {"both halves: the first wins", {half + 10, half - 200}},
  };
  for (const auto& c : cases) {
    std::string h = hay;
    for (size_t at : c.plant) h.replace(at, needle.size(), needle);
    EXPECT_EQ(find_first_occurrence(h, needle), expected(h, needle)) << c.name;
  }
}

}  // namespace
}  // namespace tovix
