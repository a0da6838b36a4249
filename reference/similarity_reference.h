// Slow, literal forms of the similarity ratio and of the best-answer search,
// written step by step from their definitions with no shortcuts. They are the
// yardstick for the fast versions in tests, fuzzers and benchmarks; the
// product never calls them.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "engine/similarity/similarity_search.h"

namespace tovix::reference {

// The ratio of two normalised texts (valid UTF-8), computed with a map-based
// index of b, per-row dictionaries of run lengths and a stack of ranges, the
// way difflib.SequenceMatcher does.
double similarity(std::string_view a, std::string_view b);

// Normalises `user_text`, then goes through every pair in order, normalising
// its question each time, scores it (ratio plus 0.1 when one normalised text
// lies inside the other) and keeps the first strictly greater score. The pair
// is set when the best score reaches `threshold`; the score is the best score.
SimilaritySearch::Best find_best(size_t pair_count,
                                 const std::function<std::string_view(size_t)>& question_at,
                                 std::string_view user_text, double threshold = 0.55);

}  // namespace tovix::reference
