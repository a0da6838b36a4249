// LengthAnchorIndex: what a containment stage needs to know about its list's
// texts to find those lying inside a segment with little work, however long
// the segment.
//
// Looking up every substring of a segment costs (segment length) x (longest
// text) lookups, each hashing its substring: with one question of 3,000
// characters, an 8,000-character segment means 24 million lookups of about
// 4,500 bytes each. This summary bounds and thins that work:
//  * the distinct byte lengths of the short texts (at most kAnchorBytes),
//    so that only substrings of a length some text has are looked up;
//  * each long text under a hash of its first kAnchorBytes bytes (its
//    anchor), so that one lookup per start position finds every long text
//    that could start there, whatever its length; each is then compared
//    whole (long texts that share their anchor are all compared where it
//    occurs: work the literal scan does too);
//  * a bit filter of the texts' first kPrefixBytes bytes (of the whole text
//    when shorter): a start position whose next kPrefixBytes bytes no text
//    begins with needs no lookup of any text at least that long. In a table
//    of millions of keys each lookup is a cache miss, while the filter is at
//    most 2 MB and mostly in the cache. In text unlike the keys nearly every
//    start position fails it; in text made of the keys a part still does.
// A segment then costs at most (its code points) x (distinct short lengths
// + 2) lookups, all hashing at most kAnchorBytes bytes, and usually a small
// part of that.
//
// Texts are named by a rank (a key id, a list position): the search wants
// the lowest rank of a text inside the segment. Adding a text twice, or a
// later duplicate of a text under a higher rank, changes nothing found.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mapped_array.h"

namespace tovix {

class LengthAnchorIndex {
 public:
  // Texts of more bytes than this are long. The bound weighs a long
  // segment's search against preparing the anchors: a lower one makes more
  // keys long, each an anchor to prepare (millions for keys of typical
  // question lengths), a higher one leaves more short lengths to look up at
  // every position of the segment. At 96 bytes only the rare very long keys
  // are anchors, and a long segment costs not much more than with lower
  // bounds.
  static constexpr size_t kAnchorBytes = 96;
  // The prefix the filter keeps: two Chinese characters.
  static constexpr size_t kPrefixBytes = 6;

  // Sizes the filter for up to `expected_texts` texts (more still work, with
  // a filter that passes more).
  explicit LengthAnchorIndex(size_t expected_texts = 0);

  void add(std::string_view text, uint32_t rank);
  // Takes in the texts added to `other` (not finished, sized for the same
  // `expected_texts`), so that texts can be added on several threads, each
  // to an index of its own, and then gathered in one.
  void merge(LengthAnchorIndex&& other);
  // Call once after the last add() and merge() and before any lookup.
  void finish();

  // The distinct byte lengths of the short texts, increasing.
  std::span<const uint32_t> short_lengths() const { return short_lengths_; }
  bool has_long_texts() const { return !ranks_.empty(); }

  // False when no text begins with the hashed bytes: given the hash_text of
  // kPrefixBytes bytes, no text of at least that length starts with them;
  // given that of fewer, no text equals them.
  bool may_begin(uint64_t hash) const {
    const uint64_t bit = hash & filter_mask_;
    return (filter_[bit >> 6] >> (bit & 63)) & 1;
  }

  // The ranks, increasing, of the long texts whose anchor hashes to
  // `anchor_hash` (a hash_text of kAnchorBytes bytes). They may include texts
  // whose anchor differs: the caller compares whole texts.
  std::span<const uint32_t> long_ranks(uint64_t anchor_hash) const {
    auto it = groups_.find(anchor_hash);
    if (it == groups_.end()) return {};
    return std::span<const uint32_t>(ranks_).subspan(it->second.first, it->second.second);
  }

 private:
  static constexpr uint64_t kMaxFilterBits = uint64_t{1} << 24;
  void set_bit(uint64_t bit) { filter_[bit >> 6] |= uint64_t{1} << (bit & 63); }

  MappedArray<uint64_t> filter_;
  uint64_t filter_mask_ = 0;
  // Filter bits not yet set: each is fetched when added and set kPending
  // additions later, so that the writes at random into a filter of megabytes
  // overlap instead of waiting one by one.
  static constexpr size_t kPending = 16;
  uint64_t pending_[kPending] = {};
  size_t added_ = 0;
  const char* last_begin_ = nullptr;  // where the last text added starts
  bool last_had_prefix_ = false;      // whether it held kPrefixBytes bytes
  std::array<bool, kAnchorBytes + 1> short_seen_ = {};
  std::vector<uint32_t> short_lengths_;
  std::vector<std::pair<uint64_t, uint32_t>> anchors_;  // (anchor hash, rank) until finish()
  std::vector<uint32_t> ranks_;                         // by anchor hash, then rank
  absl::flat_hash_map<uint64_t, std::pair<uint32_t, uint32_t>>
      groups_;  // hash -> (first, count) in ranks_
};

}  // namespace tovix
