// First-and-last-byte SIMD substring search over two threads (see byte_search.h).
#include "engine/containment/byte_search.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <cstring>

#include "base/two_threads.h"

namespace tovix {

// AVX2 is x86-64's: other processors (aarch64) take the portable search.
bool byte_search_has_avx2() {
#if defined(__x86_64__)
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return has_avx2;
#else
  return false;
#endif
}

namespace {

using Accept = std::function<bool(size_t)>;

// The vector searches' last positions, fewer than a vector's width: the
// first accepted start of `needle` in [i, stop) of `hay`, one by one.
[[maybe_unused]] std::optional<size_t> find_from(const char* hay, size_t i, size_t stop,
                                                 std::string_view needle, const Accept& accept,
                                                 size_t shift) {
  for (; i < stop; ++i)
    if (hay[i] == needle.front() && std::memcmp(hay + i, needle.data(), needle.size()) == 0 &&
        (!accept || accept(shift + i)))
      return i;
  return std::nullopt;
}

#if defined(__x86_64__)
__attribute__((target("avx2,bmi"))) std::optional<size_t> find_avx2(const char* hay, size_t n,
                                                                    std::string_view needle,
                                                                    const Accept& accept,
                                                                    size_t shift) {
  const size_t m = needle.size();
  if (m > n) return std::nullopt;
  // The byte compared at the front is the last of the needle's first
  // character (while another byte follows it): in Chinese text nearly every
  // character starts with one of a few lead bytes, so a lead byte passes a
  // large part of all positions, and a continuation byte about one in a
  // hundred.
  size_t front = 0;
  while (front + 2 < m && (static_cast<unsigned char>(needle[front + 1]) & 0xC0) == 0x80) ++front;
  const __m256i first = _mm256_set1_epi8(needle[front]);
  const __m256i last = _mm256_set1_epi8(needle.back());
  const size_t stop = n - m + 1;  // candidate starts are [0, stop)
  size_t i = 0;
  for (; i + 32 <= stop; i += 32) {
    __m256i block_first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + front));
    __m256i block_last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + m - 1));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_cmpeq_epi8(block_first, first), _mm256_cmpeq_epi8(block_last, last))));
    while (mask != 0) {
      unsigned bit = __builtin_ctz(mask);
      if (std::memcmp(hay + i + bit, needle.data(), m) == 0 && (!accept || accept(shift + i + bit)))
        return i + bit;
      mask &= mask - 1;
    }
  }
  return find_from(hay, i, stop, needle, accept, shift);
}
#endif

#if defined(__aarch64__)
// find_avx2 with NEON (which every aarch64 processor has), 16 positions at a
// time, with the same choice of the byte compared at the front. NEON has no
// byte mask: narrowing each 16-bit lane by 4 bits gives 4 bits per position.
std::optional<size_t> find_neon(const char* hay, size_t n, std::string_view needle,
                                const Accept& accept, size_t shift) {
  const size_t m = needle.size();
  if (m > n) return std::nullopt;
  size_t front = 0;
  while (front + 2 < m && (static_cast<unsigned char>(needle[front + 1]) & 0xC0) == 0x80) ++front;
  const uint8x16_t first = vdupq_n_u8(static_cast<uint8_t>(needle[front]));
  const uint8x16_t last = vdupq_n_u8(static_cast<uint8_t>(needle.back()));
  const auto* bytes = reinterpret_cast<const uint8_t*>(hay);
  const size_t stop = n - m + 1;  // candidate starts are [0, stop)
  size_t i = 0;
  for (; i + 16 <= stop; i += 16) {
    const uint8x16_t both = vandq_u8(vceqq_u8(vld1q_u8(bytes + i + front), first),
                                     vceqq_u8(vld1q_u8(bytes + i + m - 1), last));
    uint64_t mask =
        vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(both), 4)), 0);
    while (mask != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctzll(mask)) / 4;
      if (std::memcmp(hay + i + at, needle.data(), m) == 0 && (!accept || accept(shift + i + at)))
        return i + at;
      mask &= ~(uint64_t{0xF} << (at * 4));
    }
  }
  return find_from(hay, i, stop, needle, accept, shift);
}
#endif

std::optional<size_t> find_portable(const char* hay, size_t n, std::string_view needle,
                                    const Accept& accept, size_t shift) {
  const std::string_view text(hay, n);
  for (size_t from = 0; from < n;) {
    const size_t at = text.find(needle, from);
    if (at == std::string_view::npos) return std::nullopt;
    if (!accept || accept(shift + at)) return at;
    from = at + 1;
  }
  return std::nullopt;
}

// `shift` is added to offsets handed to `accept` (where `hay` starts in the whole).
std::optional<size_t> find_one_thread(const char* hay, size_t n, std::string_view needle,
                                      const Accept& accept, size_t shift) {
#if defined(__x86_64__)
  if (byte_search_has_avx2()) return find_avx2(hay, n, needle, accept, shift);
#elif defined(__aarch64__)
  return find_neon(hay, n, needle, accept, shift);
#endif
  return find_portable(hay, n, needle, accept, shift);
}

}  // namespace

std::optional<size_t> find_first_occurrence(std::string_view hay, std::string_view needle,
                                            const Accept& accept) {
  constexpr size_t kSplitAbove = size_t{16} << 20;
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  if (hay.size() < kSplitAbove) return find_one_thread(hay.data(), hay.size(), needle, accept, 0);
  // Two halves; the second starts early enough to see matches that straddle.
  const size_t half = hay.size() / 2;
  const size_t second_start = half - (needle.size() - 1);
  std::optional<size_t> hit, later;
  run_in_parallel([&] { hit = find_one_thread(hay.data(), half, needle, accept, 0); },
                  [&] {
                    later = find_one_thread(hay.data() + second_start, hay.size() - second_start,
                                            needle, accept, second_start);
                  });
  if (hit) return hit;
  if (later) return second_start + *later;
  return std::nullopt;
}

std::optional<size_t> find_first_occurrence_avx2(std::string_view hay, std::string_view needle,
                                                 const Accept& accept) {
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
#if defined(__x86_64__)
  return find_avx2(hay.data(), hay.size(), needle, accept, 0);
#else
  return find_portable(hay.data(), hay.size(), needle, accept, 0);
#endif
}

#if defined(__aarch64__)
std::optional<size_t> find_first_occurrence_neon(std::string_view hay, std::string_view needle,
                                                 const Accept& accept) {
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  return find_neon(hay.data(), hay.size(), needle, accept, 0);
}
#endif

std::optional<size_t> find_first_occurrence_portable(std::string_view hay, std::string_view needle,
                                                     const Accept& accept) {
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  return find_portable(hay.data(), hay.size(), needle, accept, 0);
}

}  // namespace tovix
