// The similarity ratio: gestalt pattern matching after Ratcliff and Obershelp,
// over code points, with the "popular character" rule for long second texts.
//
// For texts a and b (a the user's normalised text, b a question's; the order
// matters) the ratio is 2.0 * M / (|a| + |b|), where M is the total length of
// the matching blocks found by recursively taking the longest common block
// and matching what lies before and after it. Two empty texts give 1.0. The
// result equals Python's difflib.SequenceMatcher(None, a, b).ratio().
//
// Characters of b that occur more than |b| / 100 + 1 times in a b of 200 or
// more characters are "popular": they never start a block, but a block may
// grow over them when it is widened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovix {

// Ratio of two normalised texts given as valid UTF-8.
double similarity(std::string_view a, std::string_view b);

// The same ratio on code points.
double similarity(std::u32string_view a, std::u32string_view b);

// The ratio's expression, shared by the ratio and by every upper bound on it
// so that bounds compare with scores exactly: (2.0 * matches) / total, 1.0
// when total is 0. Monotone in `matches` for a fixed total.
inline double ratio_from_matches(size_t matches, size_t total) {
  if (total == 0) return 1.0;
  return 2.0 * static_cast<double>(matches) / static_cast<double>(total);
}

// Computes M for one fixed first text against many second texts, reusing its
// buffers. Loading a second text costs one pass over it and yields the number
// of characters the two share (counted with multiplicity), an upper bound on
// M; `matches` then runs the block search over the part of b's index that
// contains a's characters, which is the only part the search ever reads.
//
// Not thread-safe: use one matcher per thread.
class RatioMatcher {
 public:
  explicit RatioMatcher(std::u32string_view a);

  size_t a_size() const { return a_.size(); }

  // Sets the second text (which must outlive the following `matches` call)
  // and returns the number of characters a and b share, with multiplicity.
  size_t load(std::u32string_view b);

  // Total length of the matching blocks of a and the loaded b.
  size_t matches();

 private:
  struct Block {
    size_t i, j, size;
  };
  struct Range {
    size_t alo, ahi, blo, bhi;
  };
  struct Cell {
    uint32_t stamp, len;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t slot_of(char32_t c) const;
  Block longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi);

  std::u32string a_;
  // Open-addressing table from a's distinct characters to slots 0..k-1.
  std::vector<char32_t> table_keys_;
  std::vector<uint32_t> table_slots_;
  size_t table_mask_ = 0;
  std::vector<uint32_t> a_slot_;   // slot of each position of a
  std::vector<uint32_t> a_count_;  // occurrences of each slot in a

  // Index of the loaded b, restricted to a's characters: for slot s, the
  // ascending positions of b holding it are positions_[begin_[s] .. begin_[s+1]).
  std::u32string_view b_;
  std::vector<uint32_t> b_slot_;
  std::vector<uint32_t> begin_;
  std::vector<uint32_t> positions_;
  std::vector<uint8_t> popular_;

  // Run lengths of the previous and the current row, valid when stamped with
  // that row's number; avoids clearing between rows and calls.
  std::vector<Cell> rows_[2];
  uint32_t next_stamp_ = 1;
  std::vector<Range> pending_;
};

}  // namespace tovix
