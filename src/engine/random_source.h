// The process-wide random source that replies are drawn from.
//
// One generator for the whole process, seeded unpredictably at start
// (std::random_device); safe to draw from many threads at once. Draws are
// uniform over positions, so a text that stands twice in a list is twice as
// likely to be chosen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovix {

// A uniformly chosen index in [0, n); n must be positive.
size_t random_index(size_t n);

// Makes the sequence of draws repeatable (for tools and tests).
void seed_random_source(uint64_t seed);

}  // namespace tovix
