// KeyTable: an open-addressing hash index from key text to KeyId.
//
// A key of `responses` is either a pair's question or that question without
// its final question mark, so it is named by a KeyId, (pair << 1) | shortened,
// and its text is found through the pair. Key ids grow with first insertion,
// so comparing ids compares positions in `questions_list`.
//
// The table is cut into 2,048 partitions by the top bits of the key's hash,
// each sized for exactly the keys it receives. Building it partition by
// partition keeps every probe inside a few hundred kilobytes, instead of a
// random access into hundreds of megabytes per key (which, on a virtual
// machine, mostly waits for page walks). Each 8-byte slot holds 32 further
// bits of the hash (to skip most text comparisons) and id + 1 (0 marks an
// empty slot); the home slot is chosen from the same 32 bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mapped_array.h"
#include "base/text_hash.h"

namespace tovix {

using KeyId = uint32_t;

inline KeyId make_key_id(uint32_t pair, bool shortened) {
  return (pair << 1) | (shortened ? 1 : 0);
}
inline uint32_t key_pair(KeyId key) { return key >> 1; }
inline bool key_is_shortened(KeyId key) { return key & 1; }

class KeyTable {
 public:
  static constexpr int kPartitionBits = 11;
  static constexpr size_t kPartitions = size_t{1} << kPartitionBits;

  static size_t partition_of(uint64_t hash) { return hash >> (64 - kPartitionBits); }
  // The hash bits a slot keeps: independent of the partition bits.
  static uint32_t slot_bits(uint64_t hash) { return static_cast<uint32_t>(hash >> 16); }

  // Sizes every partition for at most the given number of keys (at most
  // about 80% full, and always with empty slots, so that a probe ends).
  // `memory`, if it is large enough, is used for the slots (it may hold
  // anything: every partition is cleared before it is built).
  void layout(const std::vector<size_t>& keys_per_partition, MappedArray<uint64_t> memory = {});
  // The slots of a partition sized for `keys` keys.
  static size_t partition_slots_for(size_t keys) { return keys + keys / 4 + 4; }
  // The number of slots layout() needs for `keys` keys in all, at most.
  static size_t slots_for(size_t keys) { return partition_slots_for(keys) + 4 * (kPartitions - 1); }

  // The slots of partition `part`, as raw words: a builder may park data
  // there before inserting, as long as it clears them first.
  uint64_t* partition_slots(size_t part) { return slots_.data() + starts_[part]; }
  size_t partition_size(size_t part) const { return starts_[part + 1] - starts_[part]; }

  // Empties partition `part` (to build it again).
  void clear_partition(size_t part) {
    std::memset(static_cast<void*>(slots_.data() + starts_[part]), 0,
                (starts_[part + 1] - starts_[part]) * sizeof(uint64_t));
  }

  // Inserts `n` entries ((slot bits << 32) | id) into partition `part` in
  // order, taking an entry whose slot bits equal a present key's for that
  // key: it is then not inserted and (present id, id) is appended to
  // `claims`, for the caller to confirm by comparing texts. Nearly every such
  // entry is a repeated key; if a claim turns out false, the caller clears
  // the partition and inserts again comparing texts (see insert()).
  void insert_claiming(size_t part, const uint64_t* entries, size_t n,
                       std::vector<std::pair<KeyId, KeyId>>& claims) {
    uint64_t* const slots = slots_.data() + starts_[part];
    const size_t size = starts_[part + 1] - starts_[part];
    constexpr size_t kAhead = 8;
    for (size_t e = 0; e < n; ++e) {
      if (e + kAhead < n)
        __builtin_prefetch(slots + home(static_cast<uint32_t>(entries[e + kAhead] >> 32), size));
      const uint64_t entry = entries[e];
      const uint32_t bits = static_cast<uint32_t>(entry >> 32);
      for (size_t i = home(bits, size);;) {
        const uint64_t slot = slots[i];
        if (slot == 0) {
          slots[i] = entry + 1;  // the id + 1, under the same slot bits
          break;
        }
        if ((slot >> 32) == bits) {
          claims.emplace_back(static_cast<KeyId>((slot & 0xFFFFFFFF) - 1),
                              static_cast<KeyId>(entry));
          break;
        }
        if (++i == size) i = 0;
      }
    }
  }

  // Looks `hash` up; `equals(KeyId)` compares the candidate's text.
  template <typename Equals>
  std::optional<KeyId> find(uint64_t hash, Equals&& equals) const {
    if (slots_.empty()) return std::nullopt;
    const size_t part = partition_of(hash);
    const uint32_t bits = slot_bits(hash);
    const size_t begin = starts_[part], size = starts_[part + 1] - begin;
    for (size_t i = home(bits, size);;) {
      uint64_t slot = slots_[begin + i];
      if (slot == 0) return std::nullopt;
      if ((slot >> 32) == bits) {
        KeyId id = static_cast<KeyId>((slot & 0xFFFFFFFF) - 1);
        if (equals(id)) return id;
      }
      if (++i == size) i = 0;
    }
  }

  // Inserts `id` into partition `part` unless an equal key is present there;
  // returns the present key's id, or nullopt when `id` was inserted. Only one
  // thread may insert into a partition, and only before any find.
  template <typename Equals>
  std::optional<KeyId> insert(size_t part, uint32_t bits, KeyId id, Equals&& equals) {
    const size_t begin = starts_[part], size = starts_[part + 1] - begin;
    for (size_t i = home(bits, size);;) {
      uint64_t& slot = slots_[begin + i];
      if (slot == 0) {
        slot = (uint64_t{bits} << 32) | (uint64_t{id} + 1);
        return std::nullopt;
      }
      if ((slot >> 32) == bits) {
        KeyId old = static_cast<KeyId>((slot & 0xFFFFFFFF) - 1);
        if (equals(old)) return old;
      }
      if (++i == size) i = 0;
    }
  }

 private:
  // Maps the slot bits onto [0, size) by multiply-shift.
  static size_t home(uint32_t bits, size_t size) { return (uint64_t{bits} * size) >> 32; }

  MappedArray<uint64_t> slots_;
  std::vector<size_t> starts_;  // kPartitions + 1 slot positions
};

}  // namespace tovix
