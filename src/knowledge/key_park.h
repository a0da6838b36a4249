// KeyPark: the key table's candidate keys, parked by partition while the
// files are read.
//
// The loading thread hashes each question once, while its bytes are still
// in the cache, and parks the key's 8-byte entry in its partition's list
// at once, so that building the table later reads the entries partition by
// partition and never the questions again. A list is a chain of blocks of
// kBlockEntries entries taken from one pool in the order they fill; only
// the last block of each list is partly empty. Entries stay in the order
// they were parked. Not thread-safe while parking.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mapped_array.h"
#include "knowledge/key_table.h"

namespace tovix {

class KeyPark {
 public:
  static constexpr size_t kBlockEntries = 512;  // 4 KB

  KeyPark() : next_(KeyTable::kPartitions), lists_(KeyTable::kPartitions) {}

  // The pool entries that `entries` parked entries take at most.
  static size_t pool_entries_for(size_t entries) {
    return entries + KeyTable::kPartitions * kBlockEntries;
  }
  // Makes room for `entries` entries without moving (address space only).
  void reserve(size_t entries) { pool_.reserve(pool_entries_for(entries)); }
  // Faults in pool entries [from, to) ahead of use, from any thread (see
  // MappedArray::populate); blocks are taken from the pool in order.
  void populate(size_t from, size_t to) const { pool_.populate(from, to); }

  void add(size_t part, uint64_t entry) {
    // Only the lists' next places are touched per entry: 16 KB in all.
    size_t& next = next_[part];
    if (next % kBlockEntries == 0) next = start_block(part);
    pool_[next++] = entry;
  }

  size_t count(size_t part) const {
    const size_t used = lists_[part].used, in_last = next_[part] % kBlockEntries;
    return used == 0 ? 0 : (used - 1) * kBlockEntries + (in_last == 0 ? kBlockEntries : in_last);
  }
  // Copies partition `part`'s entries, in order, to `out`.
  void copy(size_t part, uint64_t* out) const {
    const size_t count = this->count(part);
    const std::vector<uint32_t>& blocks = lists_[part].blocks;
    for (size_t done = 0, b = 0; done < count; done += kBlockEntries, ++b)
      std::memcpy(out + done, pool_.data() + size_t{blocks[b]} * kBlockEntries,
                  std::min(kBlockEntries, count - done) * sizeof(uint64_t));
  }
  // The entry of partition `part` at `index`.
  uint64_t& at(size_t part, size_t index) { return pool_[place(part, index)]; }
  const uint64_t& at(size_t part, size_t index) const { return pool_[place(part, index)]; }
  // Drops the last entries of every partition for which `is_newer(entry)`
  // holds (the entries of pairs being undone, parked last). Their blocks
  // stay in their lists, to take the next entries.
  template <typename IsNewer>
  void drop_newest(IsNewer&& is_newer) {
    for (size_t part = 0; part < lists_.size(); ++part) {
      const size_t before = count(part);
      size_t n = before;
      while (n > 0 && is_newer(at(part, n - 1))) --n;
      if (n == before) continue;
      List& list = lists_[part];
      list.used = (n + kBlockEntries - 1) / kBlockEntries;
      next_[part] = n == 0 ? 0 : place(part, n - 1) + 1;
    }
  }
  // Empties every list and gives the pool back.
  void clear() {
    std::fill(next_.begin(), next_.end(), 0);
    for (List& list : lists_) list = List{};
    pool_ = MappedArray<uint64_t>();
    blocks_taken_ = 0;
  }

 private:
  struct List {
    size_t used = 0;               // blocks holding entries
    std::vector<uint32_t> blocks;  // pool blocks, in order (some past `used` when undone)
  };

  size_t place(size_t part, size_t index) const {
    return size_t{lists_[part].blocks[index / kBlockEntries]} * kBlockEntries +
           index % kBlockEntries;
  }
  // The pool entry where the next block of partition `part` starts.
  size_t start_block(size_t part) {
    List& list = lists_[part];
    if (list.used == list.blocks.size()) {
      if ((blocks_taken_ + 1) * kBlockEntries > pool_.capacity()) grow();
      list.blocks.push_back(static_cast<uint32_t>(blocks_taken_++));
    }
    return size_t{list.blocks[list.used++]} * kBlockEntries;
  }
  // More pool than reserved (the files grew while read): the pool moves.
  void grow() { pool_.reserve(std::max(pool_.capacity() * 2, 64 * kBlockEntries)); }

  std::vector<size_t> next_;  // per partition: the pool entry the next entry goes to
  std::vector<List> lists_;
  MappedArray<uint64_t> pool_;
  size_t blocks_taken_ = 0;
};

}  // namespace tovix
