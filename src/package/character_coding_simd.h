// The vector loops of the character coding's decoder (see
// character_coding.h). They carry their own target attributes, so the rest
// of the program needs no -mavx2 or -mavx512*; the decoder only calls them
// after checking the processor at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovix::package::coding_simd {

// True when the running processor (and its system) has AVX-512 F, BW, VL,
// VBMI and VBMI2 and BMI2 (checked once, then cached).
bool avx512_available();
// True when it has AVX2 (checked once, then cached).
bool avx2_available();

// Where a vector loop stopped: the next coded byte that starts a unit (a
// plain byte or a code), and how many bytes it wrote.
struct Cursor {
  size_t in;
  size_t out;
};

// Decodes s[at.in..n) in blocks of 64 bytes from a unit's start, writing
// whole vectors from out + at.out but never past out + room, while enough
// input and room remain for a whole block. `words` holds the coding's code
// words by code number and `limit` is its first code with no meaning. Stops
// before a block that holds such a code, so that the scalar loop finds it.
Cursor decode_blocks_avx512(const unsigned char* s, size_t n, char* out, size_t room, Cursor at,
                            const uint32_t* words, uint32_t limit);

// Copies the 32-byte blocks of plain bytes (no lead byte) that s[at.in..n)
// starts with to out + at.out, while out + room has space for them.
Cursor copy_plain_blocks_avx2(const unsigned char* s, size_t n, char* out, size_t room, Cursor at);

}  // namespace tovix::package::coding_simd
