// Template body of cut_lf_blocks (see block_cutter.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "base/mapped_array.h"
#include "text/whitespace.h"

namespace tovix {

namespace cutter_detail {

// Bytes that can begin a whitespace character (ASCII whitespace, or the lead
// bytes C2, E1, E2, E3) and bytes that can end one (ASCII whitespace, or the
// last byte of U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
struct ByteClasses {
  bool may_start[256] = {};
  bool may_end[256] = {};
  constexpr ByteClasses() {
    for (int c = 0x09; c <= 0x0D; ++c) may_start[c] = may_end[c] = true;
    for (int c = 0x1C; c <= 0x20; ++c) may_start[c] = may_end[c] = true;
    may_start[0xC2] = may_start[0xE1] = may_start[0xE2] = may_start[0xE3] = true;
    for (int c = 0x80; c <= 0x8A; ++c) may_end[c] = true;
    may_end[0x9F] = may_end[0xA0] = may_end[0xA8] = may_end[0xA9] = may_end[0xAF] = true;
  }
};
inline constexpr ByteClasses kClasses{};

inline bool may_start_whitespace(char c) {
  return kClasses.may_start[static_cast<unsigned char>(c)];
}
inline bool may_end_whitespace(char c) { return kClasses.may_end[static_cast<unsigned char>(c)]; }

// strip(), with the common case (nothing to strip) decided from two bytes.
inline std::string_view strip_block(std::string_view block) {
  if (block.empty() || may_start_whitespace(block.front()) || may_end_whitespace(block.back()))
    return strip(block);
  return block;
}

// Positions (relative to `s`) of the LF bytes of s[0, n), n <= kWindow, in
// order; returns how many. Uses AVX2 where the processor has it.
inline constexpr size_t kWindow = size_t{1} << 14;
size_t find_line_feeds(const char* s, size_t n, uint32_t* out);

// The two finders `find_line_feeds` chooses between: with AVX2 (only call
// when `line_feeds_have_avx2()`), and with memchr for other processors.
bool line_feeds_have_avx2();
size_t find_line_feeds_avx2(const char* s, size_t n, uint32_t* out);
size_t find_line_feeds_plain(const char* s, size_t n, uint32_t* out);
// append_line_feeds with AVX2 (only when `line_feeds_have_avx2()`) or
// without.
bool append_line_feeds_with(std::string_view text, uint32_t offset, MappedArray<uint32_t>& out,
                            bool avx2);

// A finder for cut_lf_blocks_with that hands out line feeds found ahead:
// `feeds` are positions relative to `text`, in order, and windows are asked
// for in order.
class FeedsFoundAhead {
 public:
  FeedsFoundAhead(const char* text, std::span<const uint32_t> feeds)
      : text_(text), next_(feeds.data()), end_(feeds.data() + feeds.size()) {}
  size_t operator()(const char* s, size_t n, uint32_t* out) {
    const size_t from = static_cast<size_t>(s - text_), to = from + n;
    size_t count = 0;
    for (; next_ != end_ && *next_ < to; ++next_)
      out[count++] = static_cast<uint32_t>(*next_ - from);
    return count;
  }

 private:
  const char* text_;
  const uint32_t* next_;
  const uint32_t* end_;
};

}  // namespace cutter_detail

template <typename Emit>
void cut_lf_blocks(std::string_view text, Emit&& emit) {
  cut_lf_blocks_with(text, cutter_detail::find_line_feeds, std::forward<Emit>(emit));
}

template <typename Emit>
void cut_lf_blocks_at(std::string_view text, std::span<const uint32_t> feeds, Emit&& emit) {
  cut_lf_blocks_with(text, cutter_detail::FeedsFoundAhead(text.data(), feeds),
                     std::forward<Emit>(emit));
}

template <typename FindFeeds, typename Emit>
void cut_lf_blocks_with(std::string_view text, FindFeeds&& find_feeds, Emit&& emit) {
  using namespace cutter_detail;
  const char* s = text.data();
  const size_t n = text.size();
  // Visit the line feeds a window at a time. Most of them end a
  // line inside a block (the next byte cannot begin whitespace) or are the
  // first of a plain blank line ("\n\n" and then text); only the rest need
  // the whitespace run scanned.
  uint32_t feeds[kWindow];
  size_t block_start = 0;
  size_t pos = 0;
  auto emit_block = [&](size_t begin, size_t end) {
    std::string_view block = strip_block(text.substr(begin, end - begin));
    if (!block.empty()) emit(block);
  };
  for (size_t window = 0; window < n; window += kWindow) {
    const size_t count = find_feeds(s + window, std::min(kWindow, n - window), feeds);
    for (size_t k = 0; k < count; ++k) {
      const size_t p = window + feeds[k];
      if (p < pos) continue;  // inside a run already scanned
      size_t end;
      int breaks;
      if (p + 1 < n && !may_start_whitespace(s[p + 1])) {
        end = p + 1;
        breaks = 1;
      } else if (p + 2 < n && s[p + 1] == '\n' && !may_start_whitespace(s[p + 2])) {
        end = p + 2;
        breaks = 2;
      } else {
        WhitespaceRun run = scan_whitespace_run(text, p, false);
        end = run.end;
        breaks = run.line_breaks;
      }
      if (breaks >= 2) {
        emit_block(block_start, p);
        block_start = end;
      }
      pos = end;
    }
  }
  if (block_start < n) emit_block(block_start, n);
}

}  // namespace tovix
