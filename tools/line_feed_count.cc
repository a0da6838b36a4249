// Counting line feeds (see line_feed_count.h).
#include "line_feed_count.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/utf8_avx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOVIX_LINE_FEEDS_AVX2 1
#endif

namespace tovix::check {
namespace {

// memchr from one line feed to the next: the C library's own vector search.
size_t count_with_memchr(const char* s, size_t n) {
  size_t count = 0;
  for (const char* p = s; (p = static_cast<const char*>(std::memchr(p, '\n', n - (p - s)))); ++p)
    ++count;
  return count;
}

#ifdef TOVIX_LINE_FEEDS_AVX2
// Each byte lane adds 1 for every line feed (a compare gives 0xFF, that is
// -1) for up to 255 steps of 32 bytes, then the lanes are summed.
__attribute__((target("avx2"))) size_t count_with_avx2(const char* s, size_t n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  size_t count = 0, i = 0;
  while (i + 32 <= n) {
    const size_t steps = std::min<size_t>(255, (n - i) / 32);
    __m256i lanes = _mm256_setzero_si256();
    for (size_t k = 0; k < steps; ++k, i += 32)
      lanes = _mm256_sub_epi8(
          lanes,
          _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), lf));
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    count += static_cast<size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                 _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  }
  return count + count_line_feeds_plain(s + i, n - i);
}
#endif

}  // namespace

size_t count_line_feeds_plain(const char* s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += s[i] == '\n';
  return count;
}

size_t count_line_feeds(const char* s, size_t n) {
#ifdef TOVIX_LINE_FEEDS_AVX2
  if (avx2_available()) return count_with_avx2(s, n);
#endif
  return count_with_memchr(s, n);
}

}  // namespace tovix::check
