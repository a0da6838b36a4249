// KeyOrder: which key ids are keys of `responses`, in first-insertion order.
//
// Key ids grow with first insertion (see key_table.h), so the keys in order
// are just the ids that are keys, in increasing order. They are kept as one
// bit per possible id, with a count of the keys before each 512 ids, instead
// of a list of 4-byte ids: the loader sets the bit of every key a pair
// offers while reading, and clears those of repeated texts afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mapped_array.h"
#include "knowledge/key_table.h"

namespace tovix {

class KeyOrder {
 public:
  // Offers the keys of pair `pair` (appended in order): its question, and
  // the question without its final question mark when it has one.
  void add_pair(uint32_t pair, bool shortened) {
    const size_t word = (size_t{pair} * 2) >> 6;
    if (word >= bits_.size()) bits_.resize(word + 1);
    bits_[word] |= (uint64_t{shortened ? 3u : 1u}) << ((pair * 2) & 63);
  }
  // Makes room for `pairs` pairs without moving (address space only).
  void reserve(size_t pairs) { bits_.reserve((pairs * 2 + 63) / 64); }
  // Forgets the keys of pairs `pairs` and on.
  void truncate(size_t pairs);
  // Drops `id`: its text is already a key.
  void drop(KeyId id) { bits_[id >> 6] &= ~(uint64_t{1} << (id & 63)); }
  // Counts the keys; call after the last drop, before size() or at().
  void finish();

  size_t size() const { return count_; }
  // True when `id` is a key: its text was not a key already when offered.
  bool contains(KeyId id) const {
    const size_t word = id >> 6;
    return word < bits_.size() && ((bits_[word] >> (id & 63)) & 1) != 0;
  }
  // The id of the i-th key.
  KeyId at(size_t i) const;

 private:
  static constexpr size_t kWordsPerBlock = 8;
  MappedArray<uint64_t> bits_;
  std::vector<uint32_t> before_;  // keys before each block of kWordsPerBlock words
  size_t count_ = 0;
};

}  // namespace tovix
