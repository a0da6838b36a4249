// KeyTable: an open-addressing hash index from key text to KeyId.
//
// A key of `responses` is either a pair's question or that question without
// its final question mark, so it is named by a KeyId, (pair << 1) | shortened,
// and its text is found through the pair. Key ids grow with first insertion,
// so comparing ids compares positions in `questions_list`. Each 8-byte slot
// holds 32 bits of the key's hash (to skip most text comparisons) and id + 1
// (0 marks an empty slot). The table is split into two halves by the top hash
// bit so that two threads can build it at once, each inserting the keys of
// its half in reading order.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "knowledge/mapped_array.h"

namespace tovix {

using KeyId = uint32_t;

inline KeyId make_key_id(uint32_t pair, bool shortened) { return (pair << 1) | (shortened ? 1 : 0); }
inline uint32_t key_pair(KeyId key) { return key >> 1; }
inline bool key_is_shortened(KeyId key) { return key & 1; }

// A fast 64-bit hash of bytes (multiply-fold mixing, 8 bytes per step).
inline uint64_t hash_text(std::string_view s) {
  auto mix = [](uint64_t a, uint64_t b) {
    __uint128_t r = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
  };
  const char* p = s.data();
  size_t n = s.size();
  uint64_t h = 0x243F6A8885A308D3ULL ^ (n * 0x9E3779B97F4A7C15ULL);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w, 0x9E3779B97F4A7C15ULL);
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = mix(h ^ w ^ (uint64_t{n} << 59), 0xBF58476D1CE4E5B9ULL);
  return mix(h, 0x94D049BB133111EBULL);
}

class KeyTable {
 public:
  // Sizes the table for at most `keys_per_half` keys in each half (each half
  // at most about 80% full).
  void reset(size_t keys_per_half);
  size_t half_capacity() const { return half_size_; }
  bool empty() const { return slots_.empty(); }

  // Which of the two halves (0 or 1) a hash belongs to.
  int half_of(uint64_t hash) const { return static_cast<int>(hash >> 63); }

  // Looks `hash` up; `equals(KeyId)` compares the candidate's text.
  template <typename Equals>
  std::optional<KeyId> find(uint64_t hash, Equals&& equals) const {
    if (slots_.empty()) return std::nullopt;
    const uint64_t tag = hash >> 32;
    size_t i = home(hash);
    const size_t base = half_base(hash);
    for (;;) {
      uint64_t slot = slots_[base + i];
      if (slot == 0) return std::nullopt;
      if ((slot >> 32) == tag) {
        KeyId id = static_cast<KeyId>((slot & 0xFFFFFFFF) - 1);
        if (equals(id)) return id;
      }
      if (++i == half_size_) i = 0;
    }
  }

  // Inserts `id` unless an equal key is present; returns the present key's id
  // or nullopt when `id` was inserted. Only the thread building the hash's
  // half may call this, and only before any find.
  template <typename Equals>
  std::optional<KeyId> insert(uint64_t hash, KeyId id, Equals&& equals) {
    const uint64_t tag = hash >> 32;
    size_t i = home(hash);
    const size_t base = half_base(hash);
    for (;;) {
      uint64_t& slot = slots_[base + i];
      if (slot == 0) {
        slot = (tag << 32) | (uint64_t{id} + 1);
        return std::nullopt;
      }
      if ((slot >> 32) == tag) {
        KeyId old = static_cast<KeyId>((slot & 0xFFFFFFFF) - 1);
        if (equals(old)) return old;
      }
      if (++i == half_size_) i = 0;
    }
  }

  // Makes the pages of half `half` resident (without changing them).
  void prefault_half(int half);

  void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[half_base(hash) + home(hash)]); }

 private:
  // Maps the low 32 hash bits onto [0, half_size_) by multiply-shift.
  size_t home(uint64_t hash) const { return ((hash & 0xFFFFFFFF) * half_size_) >> 32; }
  size_t half_base(uint64_t hash) const { return (hash >> 63) ? half_size_ : 0; }

  MappedArray<uint64_t> slots_;
  size_t half_size_ = 0;
};

}  // namespace tovix
