// Finding the first occurrence of a byte string in a large buffer, fast.
//
// The containment stages scan hundreds of megabytes of question text per
// segment. This follows the well-known "SIMD-friendly" substring search
// (compare the needle's first and last bytes at 32 positions at once with
// AVX2, 16 with NEON on aarch64, then confirm candidates with memcmp), and
// splits large buffers between two threads. Falls back to memmem elsewhere.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace tovix {

// Offset of the first occurrence of `needle` (non-empty) in `hay`, if any.
// With `accept`, only occurrences at offsets it accepts count; it may be
// called from two threads at once, on occurrences in any order.
std::optional<size_t> find_first_occurrence(std::string_view hay, std::string_view needle,
                                            const std::function<bool(size_t)>& accept = nullptr);

// The two one-thread searches `find_first_occurrence` chooses between, under
// names of their own so that tests can run both on any processor. Same
// contract as above, on one thread.
bool byte_search_has_avx2();
// Only call when `byte_search_has_avx2()`.
std::optional<size_t> find_first_occurrence_avx2(
    std::string_view hay, std::string_view needle,
    const std::function<bool(size_t)>& accept = nullptr);
#if defined(__aarch64__)
// The same search with NEON: what aarch64 uses.
std::optional<size_t> find_first_occurrence_neon(
    std::string_view hay, std::string_view needle,
    const std::function<bool(size_t)>& accept = nullptr);
#endif
// memmem, for processors without AVX2 or NEON.
std::optional<size_t> find_first_occurrence_portable(
    std::string_view hay, std::string_view needle,
    const std::function<bool(size_t)>& accept = nullptr);

}  // namespace tovix
