// The 64-bit character signatures of the similarity search, shared by
// building its index (similarity_index_build.cc) and querying it
// (similarity_search.cc). Internal to engine/similarity/.
//
// Every character maps to one of 64 bits; a question's signature is the OR
// of its characters' bits. A query's bits, counted per bit, bound how many
// characters a question with a given signature can share with it.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovix::similarity_detail {

inline unsigned hashed_bit(char32_t c) {
  return static_cast<unsigned>((static_cast<uint64_t>(c) * 0x9E3779B97F4A7C15ULL) >> 58);
}

// Bits of the second signature, which long questions keep beside the first,
// with above them the bits of the first signature that two or more of the
// question's characters map to, folded onto kSecondBits bits (fold_twice):
// a character the segment repeats can be shared more than once only if
// its bit's fold is set. The common characters, the ones repeated, have
// first bits of their own, and a question repeats few, so the fold is
// nearly as sharp as the 64 bits.
constexpr unsigned kSecondBits = 16;

inline uint32_t fold_twice(uint64_t twice) {
  return static_cast<uint32_t>((twice | twice >> 16 | twice >> 32 | twice >> 48) & 0xFFFF);
}

inline unsigned hashed_bit2(char32_t c) {
  return static_cast<unsigned>((static_cast<uint64_t>(c) * 0xC2B2AE3D27D4EB4FULL) >> 60);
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

#if defined(__x86_64__)
#define TOVIX_HAVE_SCAN_AVX512 1

// The same with AVX-512, eight signatures at a time (the scalar loop is
// bound by its instructions, not by memory). Only call when
// have_avx512_popcnt(). Positions are handed to `emit` in increasing
// order with the same counts as above.
template <typename Emit>
__attribute__((target("avx512f,avx512vpopcntdq,popcnt"))) void scan_avx512(const uint64_t* sigs,
                                                                           size_t begin, size_t end,
                                                                           const SignatureFilter& f,
                                                                           Emit& emit) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i need = _mm512_set1_epi64(static_cast<long long>(f.plain_need));
  const __m512i full = _mm512_set1_epi64(static_cast<long long>(f.full));
  const __m512i length = _mm512_set1_epi64(static_cast<long long>(f.length));
  const uint64_t outside_query_bits = ~f.query_sig, outside_subset_bits = ~f.subset_of;
  const __m512i outside_query = _mm512_set1_epi64(static_cast<long long>(outside_query_bits));
  const __m512i outside_subset = _mm512_set1_epi64(static_cast<long long>(outside_subset_bits));
  const __m512i superset = _mm512_set1_epi64(static_cast<long long>(f.superset_of));
  alignas(64) uint64_t shared_of[8];
  size_t pos = begin;
  for (; pos + 8 <= end; pos += 8) {
    const __m512i sig = _mm512_loadu_si512(sigs + pos);
    __m512i shared = zero;
    for (size_t k = 0; k < f.level_count; ++k)
      shared = _mm512_add_epi64(shared,
                                _mm512_popcnt_epi64(_mm512_and_si512(
                                    sig, _mm512_set1_epi64(static_cast<long long>(f.levels[k])))));
    // (The zero-masked forms of min and andnot, with every lane kept: the
    // plain ones start from an undefined register, which GCC 12 warns of.)
    shared = _mm512_maskz_min_epu64(
        0xFF, shared,
        _mm512_sub_epi64(length, _mm512_popcnt_epi64(_mm512_and_si512(sig, outside_query))));
    __mmask8 keep = _mm512_cmpge_epu64_mask(shared, need);
    if (f.bonus_ok)
      keep |= _mm512_cmpge_epu64_mask(shared, full) &
              _mm512_cmpeq_epi64_mask(_mm512_and_si512(sig, outside_subset), zero) &
              _mm512_cmpeq_epi64_mask(_mm512_maskz_andnot_epi64(0xFF, sig, superset), zero);
    if (keep == 0) continue;
    _mm512_store_si512(shared_of, shared);
    for (unsigned bits = keep; bits != 0; bits &= bits - 1) {
      const unsigned lane = static_cast<unsigned>(__builtin_ctz(bits));
      emit(pos + lane, static_cast<size_t>(shared_of[lane]));
    }
  }
  scan_any(sigs, pos, end, f, emit);
}

inline bool have_avx512_popcnt() {
  static const bool has =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
  return has;
}
#endif

// The fastest of the forms above that this processor runs.
template <typename Emit>
void scan_fastest(const uint64_t* sigs, size_t begin, size_t end, const SignatureFilter& f,
                  Emit& emit) {
#ifdef TOVIX_HAVE_SCAN_AVX512
  if (have_avx512_popcnt()) return scan_avx512(sigs, begin, end, f, emit);
#endif
  if (have_popcnt()) return scan_any_popcnt(sigs, begin, end, f, emit);
  scan_any(sigs, begin, end, f, emit);
}

}  // namespace tovix::similarity_detail
