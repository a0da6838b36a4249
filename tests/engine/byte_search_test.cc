// The SIMD substring search, against std::string_view::find, including the
// two-thread split of large buffers and matches straddling it.
#include "engine/containment/byte_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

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

using Search = std::optional<size_t> (*)(std::string_view, std::string_view,
                                         const std::function<bool(size_t)>&);

// The searches this processor can run, by name: the one the engine uses, the
// portable one, the AVX2 one where there is AVX2 and the NEON one on aarch64.
std::vector<std::pair<const char*, Search>> searches() {
  std::vector<std::pair<const char*, Search>> all = {
      {"chosen",
       [](std::string_view hay, std::string_view needle,
          const std::function<bool(size_t)>& accept) {
         return find_first_occurrence(hay, needle, accept);
       }},
      {"portable", find_first_occurrence_portable}};
  if (byte_search_has_avx2()) all.emplace_back("avx2", find_first_occurrence_avx2);
#if defined(__aarch64__)
  all.emplace_back("neon", find_first_occurrence_neon);
#endif
  return all;
}

// The first offset, in order, where `needle` starts and `accept` agrees.
std::optional<size_t> literal_first(std::string_view hay, std::string_view needle,
                                    const std::function<bool(size_t)>& accept) {
  if (needle.empty()) return std::nullopt;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (hay.substr(i, needle.size()) == needle && (!accept || accept(i))) return i;
  return std::nullopt;
}

TEST(ByteSearch, EverySearchMatchesTheLiteralScanAroundVectorWidths) {
  // Hays of every length up to 160 and around 32-byte multiples beyond, with
  // needles as long as a vector and longer, planted at the ends and across
  // the 32-byte edges; some searches accept only some offsets, so a rejected
  // match must not end the search.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 160; ++n) lengths.push_back(n);
  for (size_t k = 192; k <= 1024; k += 32)
    for (size_t n = k - 1; n <= k + 1; ++n) lengths.push_back(n);
  const size_t needle_lengths[] = {1, 2, 3, 4, 7, 31, 32, 33, 63, 64, 65};
  const std::function<bool(size_t)> accepts[] = {nullptr, [](size_t at) { return at % 2 == 1; },
                                                 [](size_t at) { return at >= 40; }};
  std::mt19937 rng(17);
  int found = 0;
  for (size_t n : lengths) {
    for (size_t m : needle_lengths) {
      if (m > n + 1) continue;
      // Continuation bytes (0x80) move the byte compared at the front.
      std::string needle(m, 'a');
      for (char& c : needle) c = "ab\xE4\x80"[rng() % 4];
      std::string hay(n, 'a');
      for (char& c : hay) c = "ab\xE4\xFF\x80"[rng() % 5];
      // Plant copies at the start, the end and across a 32-byte edge.
      for (size_t at : {size_t{0}, n - std::min(n, m), size_t{30}, size_t{62}, n / 2}) {
        if (rng() % 2 == 0 && at + m <= n) hay.replace(at, m, needle);
      }
      for (const auto& accept : accepts) {
        const std::optional<size_t> expected = literal_first(hay, needle, accept);
        found += expected.has_value();
        for (const auto& [name, search] : searches()) {
          ASSERT_EQ(search(hay, needle, accept), expected)
              << name << ": hay of " << n << " bytes, needle of " << m;
        }
      }
    }
  }
  EXPECT_GT(found, 1000);  // the planted copies were found, not only absences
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
