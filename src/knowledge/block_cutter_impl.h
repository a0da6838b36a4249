// Template body of cut_blocks (see block_cutter.h).
#pragma once

#include <cstring>

#include "text/whitespace.h"

namespace tovix {

template <typename Emit>
void cut_blocks(std::string_view text, Emit&& emit) {
  const char* s = text.data();
  const size_t n = text.size();
  const bool has_cr = std::memchr(s, '\r', n) != nullptr;
  size_t block_start = 0;
  size_t pos = 0;
  auto emit_block = [&](size_t begin, size_t end) {
    std::string_view block = strip(text.substr(begin, end - begin));
    if (!block.empty()) emit(block);
  };
  while (pos < n) {
    size_t p;
    if (!has_cr) {
      const void* hit = std::memchr(s + pos, '\n', n - pos);
      if (hit == nullptr) break;
      p = static_cast<const char*>(hit) - s;
    } else {
      p = pos;
      while (p < n && s[p] != '\n' && s[p] != '\r') ++p;
      if (p == n) break;
    }
    WhitespaceRun run = scan_whitespace_run(text, p, has_cr);
    if (run.line_breaks >= 2) {
      emit_block(block_start, p);
      block_start = run.end;
    }
    pos = run.end;
  }
  if (block_start < n) emit_block(block_start, n);
}

}  // namespace tovix
