// Counting the line feeds of a text, as the knowledge check does to give its
// findings their lines: through a whole file when a finding lies near its
// end, so the count runs 32 bytes at a time with AVX2 where the processor
// has it, and with the C library's memchr elsewhere.
#pragma once

#include <cstddef>

namespace tovix::check {

// How many '\n' bytes s[0, n) holds.
size_t count_line_feeds(const char* s, size_t n);

// The same, byte by byte: what the fast count must equal.
size_t count_line_feeds_plain(const char* s, size_t n);

}  // namespace tovix::check
