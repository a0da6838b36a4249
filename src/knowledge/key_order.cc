// Counting and finding keys in first-insertion order (see key_order.h).
#include "knowledge/key_order.h"

#include <algorithm>

namespace tovix {

void KeyOrder::truncate(size_t pairs) {
  const size_t ids = pairs * 2;
  const size_t words = (ids + 63) / 64;
  if (words < bits_.size()) bits_.resize(words);
  // The last word kept may hold bits of forgotten pairs too: clear them,
  // also when every forgotten pair lies in that word and no word goes.
  if (ids % 64 != 0 && words <= bits_.size()) bits_[words - 1] &= (uint64_t{1} << (ids % 64)) - 1;
}

void KeyOrder::finish() {
  before_.clear();
  uint64_t count = 0;
  for (size_t w = 0; w < bits_.size(); ++w) {
    if (w % kWordsPerBlock == 0) before_.push_back(static_cast<uint32_t>(count));
    count += static_cast<uint64_t>(__builtin_popcountll(bits_[w]));
  }
  count_ = count;
}

KeyId KeyOrder::at(size_t i) const {
  // The last block with at most i keys before it holds the i-th key.
  size_t block = static_cast<size_t>(
                     std::upper_bound(before_.begin(), before_.end(), static_cast<uint32_t>(i)) -
                     before_.begin()) -
                 1;
  size_t rest = i - before_[block];
  for (size_t w = block * kWordsPerBlock;; ++w) {
    uint64_t word = bits_[w];
    size_t here = static_cast<size_t>(__builtin_popcountll(word));
    if (rest < here) {
      for (; rest > 0; --rest) word &= word - 1;
      return static_cast<KeyId>(w * 64 + __builtin_ctzll(word));
    }
    rest -= here;
  }
}

}  // namespace tovix
