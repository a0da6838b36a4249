// NgramFilter: which runs of two and three characters occur in some of a set
// of texts (the normalised questions), so that a text holding a run none of
// them has is known to lie inside none of them.
//
// Both searches that look for a text inside the questions use it to skip
// work that can find nothing: the question-containment stage scans hundreds
// of megabytes for a segment inside a question, and the similarity search must consider the
// containment bonus for every question longer than the segment. A segment
// reaching those stages is usually a question with characters changed,
// dropped or added, and such a segment nearly always holds a pair or triple
// of characters that no question holds.
//
// A Bloom filter blocked by 64-bit words: each pair or triple sets three bits
// of one word. It never answers "absent" for a run some text holds; it may
// answer "present" for one none holds (a few percent of them with 8 bits per
// distinct run). Each filter is built on one thread; filters of the same
// size built on several threads, each over a part of the texts, are then
// merged into one. Read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/mapped_array.h"

namespace tovix {

class NgramFilter {
 public:
  // Sizes the filter for about `expected_runs` distinct runs of two and
  // three characters, 8 bits each, up to 32 MB (more still work, with a
  // filter that passes more).
  explicit NgramFilter(size_t expected_runs);

  // Adds the runs of two and three characters of `text`.
  void add(std::u32string_view text);
  // Call once after the last add() and before any query or merge().
  void finish();
  // Adds the runs `other` holds (a finished filter of the same size, made
  // for other texts): this filter then holds the runs of both.
  void merge(const NgramFilter& other);

  // False only when no text added holds `text` whole: some run of two or
  // three of its characters occurs in none. Always true for texts of fewer
  // than two characters.
  bool may_lie_inside_some_text(std::u32string_view text) const;

  size_t memory_bytes() const { return words_.size() * sizeof(uint64_t); }

 private:
  static uint64_t hash(char32_t a, char32_t b, char32_t c);
  uint64_t word_of(uint64_t h) const { return h & mask_; }
  static uint64_t bits_of(uint64_t h) {
    return (uint64_t{1} << ((h >> 40) & 63)) | (uint64_t{1} << ((h >> 46) & 63)) |
           (uint64_t{1} << ((h >> 52) & 63));
  }
  void set(uint64_t h);
  bool has(uint64_t h) const {
    const uint64_t bits = bits_of(h);
    return (words_[word_of(h)] & bits) == bits;
  }

  MappedArray<uint64_t> words_;
  uint64_t mask_ = 0;
  // Words not yet written: each is fetched when its run is added and written
  // kPending runs later, so that the writes at random into megabytes overlap.
  static constexpr size_t kPending = 16;
  uint64_t pending_[kPending] = {};
  size_t added_ = 0;
};

}  // namespace tovix
