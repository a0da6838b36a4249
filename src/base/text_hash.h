// A fast 64-bit hash of byte strings for the key table.
//
// Sixteen bytes per step, folded with one 64 x 64 -> 128-bit multiply
// (in the manner of the well-known wyhash), and the last 1..15 bytes read
// with at most two overlapping loads, never past the end. A question and the
// same question without its final question mark share all the whole steps of
// the shorter one, so `hash_text_and_prefix` hashes both for little more
// than the cost of one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace tovix {

namespace text_hash_detail {

inline constexpr uint64_t kSeed = 0xA0761D6478BD642FULL;
inline constexpr uint64_t kMix1 = 0xE7037ED1A0B428DBULL;
inline constexpr uint64_t kMix2 = 0x8EBC6AF09C88C6E3ULL;

inline uint64_t fold(uint64_t a, uint64_t b) {
  __uint128_t r = static_cast<__uint128_t>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Absorbs `steps` whole 16-byte steps from `p`.
inline uint64_t absorb(uint64_t h, const char* p, size_t steps) {
  for (; steps > 0; --steps, p += 16) h = fold(load64(p) ^ kMix1, load64(p + 8) ^ h);
  return h;
}

// Absorbs the last `rest` < 16 bytes at `p` and the total length.
inline uint64_t finish(uint64_t h, const char* p, size_t rest, size_t length) {
  uint64_t a = 0, b = 0;
  if (rest >= 8) {
    a = load64(p);
    b = load64(p + rest - 8);
  } else if (rest >= 4) {
    a = (load32(p) << 32) | load32(p + rest - 4);
  } else if (rest > 0) {
    a = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
        (uint64_t{static_cast<unsigned char>(p[rest / 2])} << 8) |
        static_cast<unsigned char>(p[rest - 1]);
  }
  return fold(kMix2 ^ length, fold(a ^ kMix1, b ^ h));
}

}  // namespace text_hash_detail

inline uint64_t hash_text(std::string_view s) {
  using namespace text_hash_detail;
  const size_t steps = s.size() / 16;
  return finish(absorb(kSeed, s.data(), steps), s.data() + 16 * steps, s.size() % 16, s.size());
}

// {hash_text(s), hash_text(s.substr(0, prefix))} for prefix <= s.size().
inline std::pair<uint64_t, uint64_t> hash_text_and_prefix(std::string_view s, size_t prefix) {
  using namespace text_hash_detail;
  const char* p = s.data();
  const size_t shared = prefix / 16;
  const uint64_t h = absorb(kSeed, p, shared);
  const uint64_t short_hash = finish(h, p + 16 * shared, prefix % 16, prefix);
  const size_t steps = s.size() / 16;
  const uint64_t full = absorb(h, p + 16 * shared, steps - shared);
  return {finish(full, p + 16 * steps, s.size() % 16, s.size()), short_hash};
}

}  // namespace tovix
