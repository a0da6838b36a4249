// The plain block cutter (see block_cutter_reference.h).
#include "reference/block_cutter_reference.h"

#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix::reference {

// Passes over the text once, measuring each whitespace run whole; a run with two or more line
// breaks closes the block before it, and the text's end closes the last. The result holds views,
// not copies, so the buffer behind `text` must outlive it.
std::vector<std::string_view> cut_blocks(std::string_view text) {
  std::vector<std::string_view> blocks;
  auto emit = [&](size_t begin, size_t end) {
    std::string_view block = strip(text.substr(begin, end - begin));
    if (!block.empty()) blocks.push_back(block);
  };
  size_t block_start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_whitespace(next_code_point(text, next))) {
      pos = next;
      continue;
    }
    // A whitespace run from `pos`: count its line breaks (CR LF is one).
    const size_t run_start = pos;
    int line_breaks = 0;
    while (pos < text.size()) {
      size_t after = pos;
      const char32_t c = next_code_point(text, after);
      if (!is_whitespace(c)) break;
      // The CR of a CR LF is passed over and its LF counted, so "a\r\n\r\nb" has two breaks.
      if (c == '\n' || (c == '\r' && !(after < text.size() && text[after] == '\n'))) ++line_breaks;
      pos = after;
    }
    if (line_breaks >= 2) {
      emit(block_start, run_start);
      block_start = pos;
    }
  }
  if (block_start < text.size()) emit(block_start, text.size());
  return blocks;
}

}  // namespace tovix::reference
