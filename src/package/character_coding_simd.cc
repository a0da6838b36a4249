// The character coding's decoder, 64 coded bytes at a time with AVX-512.
//
// A block's lead bytes come from two compares. Which of them start a code
// is the escaped-character problem: a lead makes the next byte a code's
// second byte even when that byte is a lead itself, so in a run of leads
// every other one starts a code, counting from the run's first byte that is
// not a second byte. One subtraction over the 64-bit mask of leads finds
// them all: the borrow runs through each run of leads, and comparing the
// result with the alternating bit pattern tells the runs of odd length
// from those of even length. Whether the block's last byte starts a code
// carries into the next block.
//
// Every byte that is not a second byte starts a unit: a plain byte, which
// stands for itself, or a code. The codes' numbers (lead rank * 256 + second
// byte) are compressed into order (vpcompressb) and look up their words, the
// 1 or 3 bytes each stands for, with gathers from a table of 3328 words that
// stays in the L1 cache; only codes are looked up, since a lookup costs more
// than anything else here. The units are then taken 16 at a time: their
// words are the plain bytes widened to 32 bits, with the codes' words
// expanded into the lanes of codes (vpexpandd), and the bytes the words use
// are compressed together in a register and stored as one vector: the
// memory form of vpcompressb is far slower on some processors (Zen 4) than
// a register compress and a store.
#include "package/character_coding_simd.h"

#include <cassert>

#include "text/utf8_avx2.h"

#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// "undefined" vector, which -Wmaybe-uninitialized reports wherever they are
// inlined (GCC bug 105593); the warning is about the header's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#define TOVIX_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
#define TOVIX_AVX2 __attribute__((target("avx2")))

namespace tovix::package::coding_simd {
namespace {

// A lead byte's rank by its low six bits (which tell the thirteen lead bytes
// C0, C1, F5..FF apart), for a vpermb lookup.
alignas(64) constexpr uint8_t kRank[64] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,
                                           0, 0, 0, 0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
static_assert(kRank[0xC1 & 63] == 1 && kRank[0xF5 & 63] == 2 && kRank[0xFF & 63] == 12);

// vpermt2b indices that interleave 32 second bytes (from the first table)
// with their leads' ranks (from the second): the codes' numbers as 16 bits.
struct Interleave {
  alignas(64) uint8_t index[64];
};
constexpr Interleave kCodeNumbers = [] {
  Interleave t{};
  for (uint8_t k = 0; k < 32; ++k) {
    t.index[2 * k] = k;
    t.index[2 * k + 1] = static_cast<uint8_t>(64 + k);
  }
  return t;
}();

// The first byte of each 32-bit word: always one of the bytes a unit stands for.
constexpr uint64_t kFirstBytes = 0x1111111111111111;

// The most a block writes is 97 bytes (32 codes of three bytes and a plain
// byte, the last code's second byte being the next block's first); its last
// store starts before the last of them and writes 64.
constexpr size_t kBlockRoom = 97 + 64;

TOVIX_AVX512 inline __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

// The words of the 16 codes whose numbers are in `numbers`. Gathered into a
// zeroed vector: a gather merges into its destination, and an undefined one
// would wait for whatever last wrote that register (the gather before).
TOVIX_AVX512 inline __m512i code_words(__m256i numbers, const uint32_t* words) {
  return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ~__mmask16{0},
                                     _mm512_cvtepu16_epi32(numbers), words, 4);
}

// Writes units 16 * G.. of a block (`lanes` of them, up to 16) to `out` as
// one vector and returns how many bytes they stand for. `plain` holds the
// units' first bytes in order, `is_code` has a bit for each unit that is a
// code, and words0/words1 the words of the block's codes in order.
template <int G>
TOVIX_AVX512 inline size_t put_units(__m512i plain, uint64_t is_code, __m512i words0,
                                     __m512i words1, unsigned lanes, char* out) {
  const auto codes = static_cast<__mmask16>(is_code >> (16 * G));
  __m512i from = words0;  // this group's codes' words, from its first code on
  if constexpr (G > 0) {
    const auto before = static_cast<int>(_mm_popcnt_u64(_bzhi_u64(is_code, 16 * G)));
    from = _mm512_permutex2var_epi32(
        words0,
        _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                         _mm512_set1_epi32(before)),
        words1);
  }
  const __m512i w = _mm512_mask_expand_epi32(
      _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(plain, G)), codes, from);
  // A word's second and third bytes are nonzero exactly when it stands for
  // three bytes; its first byte always counts, even when it is 0.
  const uint64_t used =
      (_mm512_test_epi8_mask(w, w) | kFirstBytes) & _bzhi_u64(~uint64_t{0}, 4 * lanes);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(used, w));
  return static_cast<size_t>(_mm_popcnt_u64(used));
}

}  // namespace

bool avx512_available() {
  static const bool available =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
  return available;
}

bool avx2_available() { return tovix::avx2_available(); }

TOVIX_AVX512 Cursor decode_blocks_avx512(const unsigned char* s, size_t n, char* out, size_t room,
                                         Cursor at, const uint32_t* words, uint32_t limit) {
  assert(avx512_available());
  size_t i = at.in, o = at.out;
  // 1 when byte i is the second byte of a code that started in the block before.
  uint64_t carried = 0;
  const __m512i rank = _mm512_load_si512(kRank);
  const __m512i code_numbers = _mm512_load_si512(kCodeNumbers.index);
  const __m512i code_limit = _mm512_set1_epi16(static_cast<short>(limit));
  constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAA;
  // A block reads 65 bytes: the second byte of a code that starts at its last.
  while (n - i >= 65 && room - o >= kBlockRoom) {
    const __m512i bytes = load(s + i);
    const uint64_t leads =
        _mm512_cmpge_epu8_mask(bytes, _mm512_set1_epi8(static_cast<char>(0xF5))) |
        _mm512_cmpeq_epi8_mask(_mm512_and_si512(bytes, _mm512_set1_epi8(static_cast<char>(0xFE))),
                               _mm512_set1_epi8(static_cast<char>(0xC0)));
    if ((leads | carried) == 0) {  // plain bytes only
      _mm512_storeu_si512(out + o, bytes);
      i += 64;
      o += 64;
      continue;
    }
    // The leads that may start a code, and each run of them from its first:
    // subtracting a run from the odd bits with its own bits shifted in ends
    // the borrow one past the run, and the XOR with the odd bits then marks
    // the run's code starts and the byte after its last code.
    const uint64_t candidates = leads & ~carried;
    const uint64_t starts_and_ends = (((candidates << 1) | kOddBits) - candidates) ^ kOddBits;
    const uint64_t starts = starts_and_ends & leads;
    const uint64_t seconds = starts_and_ends ^ (leads | carried);
    const uint64_t units = ~seconds;

    // The block's codes in order (at most 32): their numbers, then words.
    const __m512i numbers = _mm512_permutex2var_epi8(
        _mm512_maskz_compress_epi8(starts, load(s + i + 1)), code_numbers,
        _mm512_maskz_compress_epi8(starts, _mm512_permutexvar_epi8(bytes, rank)));
    // Numbers past the codes are 0, which means a lead byte.
    if (_mm512_cmpge_epu16_mask(numbers, code_limit) != 0)
      break;  // a code with no meaning: the scalar loop refuses the piece
    const auto code_count = static_cast<unsigned>(_mm_popcnt_u64(starts));
    const __m512i words0 = code_words(_mm512_castsi512_si256(numbers), words);
    const __m512i words1 = code_count > 16
                               ? code_words(_mm512_extracti64x4_epi64(numbers, 1), words)
                               : _mm512_setzero_si512();

    // A block has 32 to 64 units: two whole groups of 16, then maybe more.
    const __m512i plain = _mm512_maskz_compress_epi8(units, bytes);
    const uint64_t is_code = _pext_u64(starts, units);
    const auto count = static_cast<unsigned>(_mm_popcnt_u64(units));
    o += put_units<0>(plain, is_code, words0, words1, 16, out + o);
    o += put_units<1>(plain, is_code, words0, words1, 16, out + o);
    if (count > 32) {
      o += put_units<2>(plain, is_code, words0, words1, count - 32, out + o);
      if (count > 48) o += put_units<3>(plain, is_code, words0, words1, count - 48, out + o);
    }
    carried = starts >> 63;
    i += 64;
  }
  return Cursor{i + carried, o};
}

TOVIX_AVX2 Cursor copy_plain_blocks_avx2(const unsigned char* s, size_t n, char* out, size_t room,
                                         Cursor at) {
  assert(avx2_available());
  size_t i = at.in, o = at.out;
  const __m256i high_leads = _mm256_set1_epi8(static_cast<char>(0xF5));
  while (n - i >= 32 && room - o >= 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    // Leads are F5..FF (those whose unsigned maximum with F5 is themselves)
    // and C0, C1.
    const __m256i lead = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, high_leads), bytes),
        _mm256_cmpeq_epi8(_mm256_and_si256(bytes, _mm256_set1_epi8(static_cast<char>(0xFE))),
                          _mm256_set1_epi8(static_cast<char>(0xC0))));
    if (_mm256_movemask_epi8(lead) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), bytes);
    i += 32;
    o += 32;
  }
  return Cursor{i, o};
}

}  // namespace tovix::package::coding_simd

#else  // not x86-64: no vector paths; the decoder always takes the scalar one.

namespace tovix::package::coding_simd {

bool avx512_available() { return false; }
bool avx2_available() { return false; }

Cursor decode_blocks_avx512(const unsigned char*, size_t, char*, size_t, Cursor at, const uint32_t*,
                            uint32_t) {
  return at;
}
Cursor copy_plain_blocks_avx2(const unsigned char*, size_t, char*, size_t, Cursor at) { return at; }

}  // namespace tovix::package::coding_simd

#endif
