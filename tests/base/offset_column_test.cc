// OffsetColumn gives back every value it was built from, whether a block's
// values lie close together or not.
#include "base/offset_column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace tovix {
namespace {

TEST(OffsetColumn, GivesBackEveryValue) {
  std::mt19937 random(7);
  struct Case {
    const char* name;
    std::vector<uint32_t> values;
  };
  std::vector<Case> cases = {{"empty", {}}, {"one", {UINT32_MAX}}};
  // Runs that grow slowly, and restart lower, as groups of indices do.
  Case runs{"growing runs", {}};
  for (int run = 0; run < 5; ++run)
    for (uint32_t v = random() % 1000, i = 0; i < 1000; ++i)
      runs.values.push_back(v += random() % 300);
  cases.push_back(runs);
  // Spreads exactly at the edge of 16 bits, and just past it.
  Case edges{"edge spreads", {}};
  for (uint32_t spread : {65535u, 65536u, UINT32_MAX})
    for (int i = 0; i < 64; ++i) edges.values.push_back(i % 2 ? spread : 0);
  cases.push_back(edges);
  Case scattered{"scattered, 100 values (a partial last block)", {}};
  for (int i = 0; i < 100; ++i) scattered.values.push_back(static_cast<uint32_t>(random()));
  cases.push_back(scattered);
  for (const Case& c : cases) {
    OffsetColumn column(c.values.data(), c.values.size());
    ASSERT_EQ(column.size(), c.values.size()) << c.name;
    for (size_t i = 0; i < c.values.size(); ++i)
      ASSERT_EQ(column[i], c.values[i]) << c.name << " at " << i;
    // Built in place, with each block's smallest value as its base where the
    // block allows one, set in reverse order.
    const size_t n = c.values.size(), block = OffsetColumn::kBlock;
    OffsetColumn in_place = OffsetColumn::with_bases(n, [&](size_t b) -> std::optional<uint32_t> {
      const auto first = c.values.begin() + b * block,
                 last = first + std::min(block, n - b * block);
      const auto [low, high] = std::minmax_element(first, last);
      if (*high - *low > UINT16_MAX) return std::nullopt;
      return *low;
    });
    for (size_t i = n; i-- > 0;) in_place.set(i, c.values[i]);
    ASSERT_EQ(in_place.size(), n) << c.name;
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(in_place[i], c.values[i]) << c.name << " in place, at " << i;
  }
}

TEST(OffsetColumn, KeepsCloseValuesInTwoBytes) {
  std::vector<uint32_t> values(6400);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = 3'000'000'000u + static_cast<uint32_t>(i * 7);
  OffsetColumn column(values.data(), values.size());
  EXPECT_LE(column.memory_bytes(), values.size() * 2 + 100 * 8);
}

}  // namespace
}  // namespace tovix
