// UTF-8 validation 32 bytes at a time with AVX2: the lookup method of Keiser
// and Lemire. Every byte is classified together with the byte before it by
// three 16-entry table lookups (high and low nibble of the previous byte, high
// nibble of this byte) whose AND is non-zero exactly for the bad two-byte
// patterns of the Unicode well-formedness table; a second check makes sure the
// third and fourth bytes of long sequences are continuation bytes and that no
// other continuation byte follows a continuation byte. The functions carry
// their own target attribute, so the rest of the program needs no -mavx2;
// `is_valid_utf8` only calls them after checking the processor at run time.
#include "text/utf8_avx2.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "text/utf8.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define TOVIX_AVX2 __attribute__((target("avx2")))

namespace tovix {
namespace {

// Error bits of the two-byte patterns. A pair of bytes is bad when the three
// lookups agree on at least one bit.
constexpr uint8_t kTooShort = 1 << 0;   // 11______ then 0_______ or 11______
constexpr uint8_t kTooLong = 1 << 1;    // 0_______ then 10______
constexpr uint8_t kOverlong3 = 1 << 2;  // 11100000 100_____
constexpr uint8_t kTooLarge = 1 << 3;   // 11110100 1001____ / 101_____, F5..FF 1001____ / 101_____
constexpr uint8_t kSurrogate = 1 << 4;  // 11101101 101_____
constexpr uint8_t kOverlong2 = 1 << 5;  // 1100000_ 10______
// Shared bit: 11110000 1000____ (overlong four-byte form) and
// F5..FF 1000____ (too large). F1..F4 with 1000____ are fine.
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6;
constexpr uint8_t kTwoConts = 1 << 7;  // 10______ 10______
// Errors that depend only on the high nibble of the first byte.
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

TOVIX_AVX2 inline __m256i table(uint8_t t0, uint8_t t1, uint8_t t2, uint8_t t3, uint8_t t4,
                                uint8_t t5, uint8_t t6, uint8_t t7, uint8_t t8, uint8_t t9,
                                uint8_t t10, uint8_t t11, uint8_t t12, uint8_t t13, uint8_t t14,
                                uint8_t t15) {
  // The same 16 entries in both 128-bit lanes, since the shuffle works per lane.
  return _mm256_setr_epi8(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t0,
                          t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15);
}

TOVIX_AVX2 inline __m256i high_nibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The 32 bytes that end N bytes before the end of `input`: the last N bytes
// of `prev` followed by the first 32 - N bytes of `input`.
template <int N>
TOVIX_AVX2 inline __m256i shifted_back(__m256i input, __m256i prev) {
  const __m256i middle = _mm256_permute2x128_si256(prev, input, 0x21);
  return _mm256_alignr_epi8(input, middle, 16 - N);
}

// Non-zero bytes where `input`, after the block `prev`, is not well formed.
TOVIX_AVX2 inline __m256i check_block(__m256i input, __m256i prev) {
  const __m256i prev1 = shifted_back<1>(input, prev);
  const __m256i byte_1_high = _mm256_shuffle_epi8(
      table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
            kTwoConts, kTwoConts, kTwoConts, kTwoConts,           // 10__: continuation
            kTooShort | kOverlong2,                               // 1100
            kTooShort,                                            // 1101
            kTooShort | kOverlong3 | kSurrogate,                  // 1110
            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),  // 1111
      high_nibbles(prev1));
  constexpr uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
  const __m256i byte_1_low =
      _mm256_shuffle_epi8(table(kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
                                kCarry | kOverlong2,                            // ____0001
                                kCarry, kCarry,                                 // ____001_
                                kCarry | kTooLarge,                             // ____0100
                                kLarge, kLarge, kLarge,                  // ____0101, ____011_
                                kLarge, kLarge, kLarge, kLarge, kLarge,  // ____1000 .. ____1100
                                kLarge | kSurrogate,                     // ____1101
                                kLarge, kLarge),
                          _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
  constexpr uint8_t kCont = kTooLong | kOverlong2 | kTwoConts;
  const __m256i byte_2_high = _mm256_shuffle_epi8(
      table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
            kTooShort,                                        // 0___: ASCII
            kCont | kOverlong3 | kTooLarge1000 | kOverlong4,  // 1000
            kCont | kOverlong3 | kTooLarge,                   // 1001
            kCont | kSurrogate | kTooLarge,                   // 1010
            kCont | kSurrogate | kTooLarge,                   // 1011
            kTooShort, kTooShort, kTooShort, kTooShort),      // 11__: lead byte
      high_nibbles(input));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);

  // Bytes two after a three- or four-byte lead, or three after a four-byte
  // lead, must be continuation bytes; `special` has kTwoConts set exactly for
  // continuation bytes that follow a continuation byte. The two must agree.
  const __m256i prev2 = shifted_back<2>(input, prev);
  const __m256i prev3 = shifted_back<3>(input, prev);
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
  return _mm256_xor_si256(must_continue, special);
}

TOVIX_AVX2 inline bool all_zero(__m256i v) { return _mm256_testz_si256(v, v); }

// Non-zero when `block` ends inside a multibyte sequence: a lead byte of any
// length in the last byte, of three or four bytes in the one before, of four
// bytes in the one before that.
TOVIX_AVX2 inline __m256i ends_inside_sequence(__m256i block) {
  const __m256i limits = _mm256_setr_epi8(
      char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
      char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
      char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
      char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
      char(0xFF), char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
  return _mm256_subs_epu8(block, limits);
}

// Checks the whole 64-byte blocks of s[0, n) and returns where the scalar
// validator has to take over (the start of the sequence cut by the last
// block, if any), or `n + 1` when the blocks are not well formed.
TOVIX_AVX2 size_t validate_blocks(const unsigned char* s, size_t n) {
  constexpr size_t kBlock = 64;
  // Blocks between two looks at the error flags: an early exit for bad
  // input without a branch on every block.
  constexpr size_t kStretch = 64;
  const size_t end = n - n % kBlock;
  __m256i prev = _mm256_setzero_si256();  // as if the text followed ASCII
  __m256i error = _mm256_setzero_si256();
  size_t i = 0;
  while (i < end) {
    const size_t stretch_end = end - i > kStretch * kBlock ? i + kStretch * kBlock : end;
    for (; i < stretch_end; i += kBlock) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
      if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
        // All ASCII: fine unless the block before stopped inside a sequence.
        error = _mm256_or_si256(error, ends_inside_sequence(prev));
      } else {
        error = _mm256_or_si256(error, check_block(a, prev));
        error = _mm256_or_si256(error, check_block(b, a));
      }
      prev = b;
    }
    if (!all_zero(error)) return n + 1;
  }
  // A sequence cut by the end of the last block starts at its last lead byte
  // (the blocks are well formed, so any lead byte there starts a sequence);
  // the scalar validator checks it again from there with the bytes after.
  for (size_t back = 1; back <= 3 && back <= end; ++back)
    if (s[end - back] >= 0xC0) return end - back;
  return end;
}

}  // namespace

bool avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

bool is_valid_utf8_avx2(std::string_view bytes) {
  assert(avx2_available());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t resume = validate_blocks(s, n);
  return resume <= n && is_valid_utf8_scalar(bytes.substr(resume));
}

}  // namespace tovix

#else  // not x86: no AVX2, `is_valid_utf8` always takes the scalar path.

namespace tovix {

bool avx2_available() { return false; }

bool is_valid_utf8_avx2(std::string_view bytes) { return is_valid_utf8_scalar(bytes); }

}  // namespace tovix

#endif
