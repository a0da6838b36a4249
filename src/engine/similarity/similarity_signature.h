// The 64-bit character signatures of the similarity search, shared by
// building its index (similarity_index_build.cc) and querying it
// (similarity_search.cc). Internal to engine/similarity/.
//
// Every character maps to one of 64 bits; a question's signature is the OR
// of its characters' bits. A query's bits, counted per bit, bound how many
// characters a question with a given signature can share with it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovix::similarity_detail {

inline unsigned hashed_bit(char32_t c) {
  return static_cast<unsigned>((static_cast<uint64_t>(c) * 0x9E3779B97F4A7C15ULL) >> 58);
}

inline unsigned hashed_bit2(char32_t c) {
  return static_cast<unsigned>((static_cast<uint64_t>(c) * 0xC2B2AE3D27D4EB4FULL) >> 59);
}

// Per-query signature filter. Every character of u maps to a bit; level k
// holds the bits that k or more characters of u map to. For a question whose
// signature is `sig`, each character the two texts share is a character of u
// whose bit is in sig, so sum over k of popcount(sig & level[k]) bounds the
// number of shared characters.
struct QueryBits {
  uint64_t sig = 0;
  std::vector<uint64_t> levels;
  // For the second signature of long questions: each distinct character of
  // u (that some question holds) with its two bits and its count in u. A
  // shared character has both bits set in the question's two signatures.
  struct Char {
    uint8_t bit, bit2;
    uint32_t count;
  };
  std::vector<Char> chars;
};

// What a signature scan keeps: positions whose shared-character bound
// reaches `plain_need`, or, when the containment bonus may lift them
// (`bonus_ok`), reaches `full` with a signature that allows containment (a
// subset of `subset_of` and a superset of `superset_of`).
struct SignatureFilter {
  const uint64_t* levels;  // QueryBits::levels
  size_t level_count;
  // The questions' length and the query's signature: each bit of a question
  // outside it comes from a character the query lacks, so the question
  // shares at most `length` minus that many characters.
  size_t length;
  uint64_t query_sig;
  size_t plain_need;
  bool bonus_ok;
  size_t full;
  uint64_t subset_of;
  uint64_t superset_of;
};

// Calls emit(pos, shared) for the positions in [begin, end) that `f` keeps.
// kLevels > 0 fixes the number of levels (the common cases, unrolled); 0
// takes it from f.level_count.
// Always inlined, so that the popcnt form below gets the instruction and
// not a library call.
#define TOVIX_SCAN_INLINE inline __attribute__((always_inline))

template <size_t kLevels, typename Emit>
TOVIX_SCAN_INLINE void scan_signatures(const uint64_t* sigs, size_t begin, size_t end,
                                       const SignatureFilter& f, Emit& emit) {
  const size_t count = kLevels > 0 ? kLevels : f.level_count;
  for (size_t pos = begin; pos < end; ++pos) {
    const uint64_t sig = sigs[pos];
    size_t shared = 0;
    for (size_t k = 0; k < count; ++k) shared += __builtin_popcountll(sig & f.levels[k]);
    shared = std::min<size_t>(shared, f.length - __builtin_popcountll(sig & ~f.query_sig));
    const bool bonus_may_lift =
        f.bonus_ok && shared >= f.full && (sig & ~f.subset_of) == 0 && (f.superset_of & ~sig) == 0;
    if (shared >= f.plain_need || bonus_may_lift) emit(pos, shared);
  }
}

template <typename Emit>
TOVIX_SCAN_INLINE void scan_any(const uint64_t* sigs, size_t begin, size_t end,
                                const SignatureFilter& f, Emit& emit) {
  switch (f.level_count) {
    case 1:
      return scan_signatures<1>(sigs, begin, end, f, emit);
    case 2:
      return scan_signatures<2>(sigs, begin, end, f, emit);
    case 3:
      return scan_signatures<3>(sigs, begin, end, f, emit);
    default:
      return scan_signatures<0>(sigs, begin, end, f, emit);
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define TOVIX_TARGET_POPCNT __attribute__((target("popcnt")))
#else
#define TOVIX_TARGET_POPCNT
#endif

// The same, compiled for processors with the popcnt instruction.
template <typename Emit>
TOVIX_TARGET_POPCNT void scan_any_popcnt(const uint64_t* sigs, size_t begin, size_t end,
                                         const SignatureFilter& f, Emit& emit) {
  scan_any(sigs, begin, end, f, emit);
}

inline bool have_popcnt() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
#else
  return false;
#endif
}

}  // namespace tovix::similarity_detail
