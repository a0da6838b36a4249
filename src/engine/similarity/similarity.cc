// Gestalt similarity ratio over code points (see similarity.h).
//
// Follows difflib's SequenceMatcher: find_longest_match keeps, for row i of a,
// the lengths of the runs ending at each indexed position j of b, taking the
// first strictly longer run (so ties go to the earliest i, then the earliest
// j), then widens the block over equal neighbours; get_matching_blocks
// recurses on both sides of each block. Only a's characters are ever looked up
// in b's index, so the index is built for those alone.
#include "engine/similarity/similarity.h"

#include <algorithm>

#include "text/utf8.h"

namespace tovix {
namespace {

inline size_t hash_char(char32_t c) {
  return (static_cast<uint64_t>(c) * 0x9E3779B97F4A7C15ULL) >> 40;
}

}  // namespace

double similarity(std::string_view a, std::string_view b) {
  return similarity(std::u32string_view(to_code_points(a)), std::u32string_view(to_code_points(b)));
}

double similarity(std::u32string_view a, std::u32string_view b) {
  RatioMatcher matcher(a);
  matcher.load(b);
  return ratio_from_matches(matcher.matches(), a.size() + b.size());
}

RatioMatcher::RatioMatcher(std::u32string_view a) : a_(a) {
  size_t capacity = 16;
  while (capacity < 2 * a_.size()) capacity *= 2;
  table_keys_.assign(capacity, 0);
  table_slots_.assign(capacity, kNone);
  table_mask_ = capacity - 1;
  a_slot_.resize(a_.size());
  for (size_t i = 0; i < a_.size(); ++i) {
    char32_t c = a_[i];
    size_t h = hash_char(c) & table_mask_;
    while (table_slots_[h] != kNone && table_keys_[h] != c) h = (h + 1) & table_mask_;
    if (table_slots_[h] == kNone) {
      table_keys_[h] = c;
      table_slots_[h] = static_cast<uint32_t>(a_count_.size());
      a_count_.push_back(0);
    }
    a_slot_[i] = table_slots_[h];
    ++a_count_[table_slots_[h]];
  }
  begin_.resize(a_count_.size() + 1);
  popular_.resize(a_count_.size());
}

uint32_t RatioMatcher::slot_of(char32_t c) const {
  size_t h = hash_char(c) & table_mask_;
  while (true) {
    uint32_t s = table_slots_[h];
    if (s == kNone || table_keys_[h] == c) return s;
    h = (h + 1) & table_mask_;
  }
}

size_t RatioMatcher::load(std::u32string_view b) {
  b_ = b;
  const size_t k = a_count_.size();
  const size_t n = b.size();
  b_slot_.resize(n);
  std::fill(begin_.begin(), begin_.end(), 0);
  for (size_t j = 0; j < n; ++j) {
    uint32_t s = slot_of(b[j]);
    b_slot_[j] = s;
    if (s != kNone) ++begin_[s + 1];
  }
  size_t shared = 0;
  // b's "popular" characters: more than n / 100 + 1 occurrences when n >= 200.
  const size_t popular_above = n / 100 + 1;
  for (size_t s = 0; s < k; ++s) {
    uint32_t count = begin_[s + 1];
    shared += std::min<size_t>(a_count_[s], count);
    popular_[s] = n >= 200 && count > popular_above;
    begin_[s + 1] += begin_[s];
  }
  positions_.resize(begin_[k]);
  // Fill each slot's list in ascending order, using begin_[s] as a cursor and
  // restoring the starts afterwards.
  for (size_t j = 0; j < n; ++j) {
    uint32_t s = b_slot_[j];
    if (s != kNone) positions_[begin_[s]++] = static_cast<uint32_t>(j);
  }
  for (size_t s = k; s > 0; --s) begin_[s] = begin_[s - 1];
  begin_[0] = 0;
  return shared;
}

RatioMatcher::Block RatioMatcher::longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) {
  const size_t rows = ahi - alo;
  if (next_stamp_ > UINT32_MAX - rows - 2) {
    for (auto& r : rows_) std::fill(r.begin(), r.end(), Cell{0, 0});
    next_stamp_ = 1;
  }
  // Row i is stamped base + (i - alo) + 1; the stamp `base` itself is never
  // written, so row alo sees no previous row.
  const uint32_t base = next_stamp_;
  next_stamp_ += static_cast<uint32_t>(rows) + 2;

  Block best{alo, blo, 0};
  Cell* prev = rows_[0].data();
  Cell* cur = rows_[1].data();
  for (size_t i = alo; i < ahi; ++i) {
    const uint32_t stamp = base + static_cast<uint32_t>(i - alo) + 1;
    const uint32_t s = a_slot_[i];
    if (s != kNone && !popular_[s]) {
      const uint32_t* p = positions_.data() + begin_[s];
      const uint32_t* end = positions_.data() + begin_[s + 1];
      if (blo > 0) p = std::lower_bound(p, end, static_cast<uint32_t>(blo));
      for (; p != end && *p < bhi; ++p) {
        const uint32_t j = *p;
        uint32_t len = 1;
        if (j > 0 && prev[j - 1].stamp == stamp - 1) len = prev[j - 1].len + 1;
        cur[j] = Cell{stamp, len};
        if (len > best.size) best = Block{i + 1 - len, j + 1 - len, len};
      }
    }
    std::swap(prev, cur);
  }
  // Widen over equal neighbours, popular characters included.
  while (best.i > alo && best.j > blo && a_[best.i - 1] == b_[best.j - 1]) {
    --best.i;
    --best.j;
    ++best.size;
  }
  while (best.i + best.size < ahi && best.j + best.size < bhi &&
         a_[best.i + best.size] == b_[best.j + best.size])
    ++best.size;
  return best;
}

size_t RatioMatcher::matches() {
  const size_t m = a_.size();
  const size_t n = b_.size();
  if (m == 0 || n == 0) return 0;
  for (auto& r : rows_)
    if (r.size() < n) r.resize(n, Cell{0, 0});
  size_t total = 0;
  pending_.clear();
  pending_.push_back(Range{0, m, 0, n});
  while (!pending_.empty()) {
    Range r = pending_.back();
    pending_.pop_back();
    Block b = longest_match(r.alo, r.ahi, r.blo, r.bhi);
    if (b.size == 0) continue;
    total += b.size;
    if (r.alo < b.i && r.blo < b.j) pending_.push_back(Range{r.alo, b.i, r.blo, b.j});
    if (b.i + b.size < r.ahi && b.j + b.size < r.bhi)
      pending_.push_back(Range{b.i + b.size, r.ahi, b.j + b.size, r.bhi});
  }
  return total;
}

}  // namespace tovix
