// Separator scanning, line-end normalisation and split points (see block_cutter.h).
#include "knowledge/block_cutter.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovix {

// Returns the index of the first byte at or after `pos` that is not whitespace, or text.size(),
// with the breaks passed on the way. Callers take two or more breaks as a separator.
WhitespaceRun scan_whitespace_run(std::string_view text, size_t pos, bool has_cr) {
  const size_t n = text.size();
  int breaks = 0;
  while (pos < n) {
    char c = text[pos];
    if (c == '\n') {
      ++breaks;
      ++pos;
    } else if (c == '\r' && has_cr) {
      ++breaks;
      ++pos;
      // CR LF counts as one break. In "a\r\n\r\nb" a scan from 1 ends at 5 with two breaks, not
      // four.
      if (pos < n && text[pos] == '\n') ++pos;
    } else {
      // Other whitespace can take several bytes in UTF-8, so the step is its length. Zero means an
      // ordinary character, which ends the run.
      size_t len = whitespace_length_at(text, pos);
      if (len == 0) break;
      pos += len;
    }
  }
  return {pos, breaks};
}

// Each step writes one byte and reads one or two, so `w` never passes `i`: "a\r\n\rb" (5 bytes)
// becomes "a\n\nb" (4).
size_t copy_with_lf_line_ends(char* out, std::string_view block) {
  size_t w = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    char c = block[i];
    if (c == '\r') {
      out[w++] = '\n';
      if (i + 1 < block.size() && block[i + 1] == '\n') ++i;
    } else {
      out[w++] = c;
    }
  }
  return w;
}

namespace cutter_detail {

// AVX2 is x86-64's: other processors (aarch64) take the memchr paths.
bool line_feeds_have_avx2() {
#if defined(__x86_64__)
  // The processor is asked once, on the first call; later calls reuse the answer.
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return has_avx2;
#else
  return false;
#endif
}

size_t find_line_feeds_plain(const char* s, size_t n, uint32_t* out) {
  size_t count = 0;
  // Each search resumes one past the last hit. After an LF in the final byte the remaining length
  // is 0, so memchr returns null and the loop ends.
  for (const char* p = s;
       (p = static_cast<const char*>(std::memchr(p, '\n', n - (p - s)))) != nullptr; ++p)
    out[count++] = static_cast<uint32_t>(p - s);
  return count;
}

#if defined(__x86_64__)
__attribute__((target("avx2,bmi"))) size_t find_line_feeds_avx2(const char* s, size_t n,
                                                                uint32_t* out) {
  const __m256i lf = _mm256_set1_epi8('\n');
  size_t count = 0;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    // The cast to uint32_t comes before widening: a match in byte 31 makes the int negative, and
    // sign extension would set all the high bits of the mask.
    uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), lf)));
    uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32)), lf)));
    // The lowest set bit is the earliest LF, and `mask &= mask - 1` clears it, so positions come
    // out ascending. LFs at bytes 3 and 40 set bits 3 and 40.
    for (uint64_t mask = lo | (hi << 32); mask != 0; mask &= mask - 1)
      out[count++] = static_cast<uint32_t>(i + __builtin_ctzll(mask));
  }
  for (; i < n; ++i)
    if (s[i] == '\n') out[count++] = static_cast<uint32_t>(i);
  return count;
}
#else
size_t find_line_feeds_avx2(const char* s, size_t n, uint32_t* out) {
  return find_line_feeds_plain(s, n, out);
}
#endif

size_t find_line_feeds(const char* s, size_t n, uint32_t* out) {
  return line_feeds_have_avx2() ? find_line_feeds_avx2(s, n, out)
                                : find_line_feeds_plain(s, n, out);
}

namespace {

#if defined(__x86_64__)
// append_line_feeds with AVX2: writes the positions to `out` (room for n)
// and returns their count; sets `cr` when a CR is seen.
__attribute__((target("avx2,bmi"))) size_t line_feeds_and_cr_avx2(const char* s, size_t n,
                                                                  uint32_t offset, uint32_t* out,
                                                                  bool& cr) {
  const __m256i lf = _mm256_set1_epi8('\n'), cr_byte = _mm256_set1_epi8('\r');
  __m256i crs = _mm256_setzero_si256();
  size_t count = 0;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    // CR matches are only gathered here and tested once after the loop, which keeps a branch out
    // of each 64-byte step.
    crs = _mm256_or_si256(
        crs, _mm256_or_si256(_mm256_cmpeq_epi8(a, cr_byte), _mm256_cmpeq_epi8(b, cr_byte)));
    const uint64_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)));
    const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf)));
    for (uint64_t mask = lo | (hi << 32); mask != 0; mask &= mask - 1)
      out[count++] = offset + static_cast<uint32_t>(i + __builtin_ctzll(mask));
  }
  bool tail_cr = false;
  for (; i < n; ++i) {
    if (s[i] == '\n') out[count++] = offset + static_cast<uint32_t>(i);
    tail_cr |= s[i] == '\r';
  }
  cr = tail_cr || !_mm256_testz_si256(crs, crs);
  return count;
}
#endif

}  // namespace

bool append_line_feeds_with(std::string_view text, uint32_t offset, MappedArray<uint32_t>& out,
                            bool avx2) {
  const size_t had = out.size();
  // Room for the worst case, every byte an LF, because the finders write through a raw pointer
  // with no bounds check. `at` is taken only after this call, as growing may move the array.
  out.reserve(had + text.size());
  uint32_t* at = out.data() + had;
  bool cr = false;
  size_t count = 0;
#if defined(__x86_64__)
  if (avx2) {
    count = line_feeds_and_cr_avx2(text.data(), text.size(), offset, at, cr);
  } else
#else
  (void)avx2;
#endif
  {
    cr = std::memchr(text.data(), '\r', text.size()) != nullptr;
    for (size_t from = 0; from < text.size(); from += kWindow) {
      const size_t n = std::min(kWindow, text.size() - from);
      const size_t found = find_line_feeds_plain(text.data() + from, n, at + count);
      // The finder counts from the start of its window. With `offset` 100, an LF at byte 5 of the
      // second window becomes 5 + 16384 + 100 = 16489.
      for (size_t k = count; k < count + found; ++k) at[k] += offset + static_cast<uint32_t>(from);
      count += found;
    }
  }
  // The entries were written beyond the old size; this makes them part of the array.
  out.set_size(had + count);
  return cr;
}

}  // namespace cutter_detail

bool append_line_feeds(std::string_view text, uint32_t offset, MappedArray<uint32_t>& out) {
  return cutter_detail::append_line_feeds_with(text, offset, out,
                                               cutter_detail::line_feeds_have_avx2());
}

namespace {
bool is_break(char c) { return c == '\n' || c == '\r'; }
// ASCII whitespace other than line breaks; enough to find some separator.
bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1F);
}
}  // namespace

void append_cut_blocks(std::string_view text, std::span<const uint32_t> feeds,
                       MappedArray<uint64_t>& out) {
  cut_lf_blocks_at(text, feeds, [&](std::string_view block) {
    // Blocks are views into `text`, so the pointer difference is the begin. A 5-byte block at 7 is
    // stored as (7 << 32) | 5.
    out.push_back((static_cast<uint64_t>(block.data() - text.data()) << 32) | block.size());
  });
}

// Looks for two breaks with only ASCII blanks between them and cuts just after the earlier one:
// "a\n\nb" gives 2. A separator holding other whitespace between its breaks may be passed over,
// which costs only a possible cut.
size_t find_split_point(std::string_view text) {
  size_t i = text.size();
  while (i > 0) {
    --i;
    if (!is_break(text[i])) continue;
    // text[i] is a line break; look for an earlier one with only blanks between.
    size_t later = i;
    size_t j = i;
    while (j > 0 && is_ascii_blank(text[j - 1])) --j;
    if (j > 0 && is_break(text[j - 1])) {
      size_t earlier = j - 1;
      // These two bytes are a single break, so a further one must precede them. "a\r\n\r\nb" gives
      // 3, before the second CR, so no CR LF pair is split.
      bool same_crlf = text[earlier] == '\r' && text[later] == '\n' && later == earlier + 1;
      if (!same_crlf) return earlier + 1;
      // CR LF is one break: look one further back for a second one.
      size_t k = earlier;
      while (k > 0 && is_ascii_blank(text[k - 1])) --k;
      if (k > 0 && is_break(text[k - 1])) return earlier;
    }
    // The bytes from `j` to `i` were blanks, so the search goes on before them.
    i = j;
  }
  // A point found above is always at least 1, so 0 can only mean none.
  return 0;
}

}  // namespace tovix
