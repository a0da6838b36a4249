// Short text lengths, a prefix filter and long text anchors (see
// length_anchor_index.h).
#include "engine/containment/length_anchor_index.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "base/text_hash.h"

namespace tovix {

LengthAnchorIndex::LengthAnchorIndex(size_t expected_texts) {
  // Four bits per text, up to 2 MB: texts share their first characters
  // (27 million keys begin in 550,000 ways), so a few percent of the bits
  // are set, and the filter stays small enough to be read from the cache.
  const uint64_t bits = std::min(
      kMaxFilterBits, std::bit_ceil(std::max<uint64_t>(4096, uint64_t{4} * expected_texts)));
  filter_.assign_zero(bits / 64);
  filter_mask_ = bits - 1;
}

void LengthAnchorIndex::add(std::string_view text, uint32_t rank) {
  // A key without its question mark starts where the question does: when
  // both hold the prefix, its bit is set already.
  const bool same_prefix =
      text.data() == last_begin_ && text.size() >= kPrefixBytes && last_had_prefix_;
  last_begin_ = text.data();
  last_had_prefix_ = text.size() >= kPrefixBytes;
  if (!same_prefix) {
    const uint64_t bit = hash_text(text.substr(0, kPrefixBytes)) & filter_mask_;
    __builtin_prefetch(filter_.data() + (bit >> 6), 1);
    uint64_t& pending = pending_[added_++ % kPending];
    if (added_ > kPending) set_bit(pending);
    pending = bit;
  }
  if (text.size() <= kAnchorBytes) {
    short_seen_[text.size()] = true;
  } else {
    anchors_.emplace_back(hash_text(text.substr(0, kAnchorBytes)), rank);
  }
}

void LengthAnchorIndex::merge(LengthAnchorIndex&& other) {
  if (other.filter_mask_ != filter_mask_)
    throw std::invalid_argument("LengthAnchorIndex::merge: sizes differ");
  for (size_t i = 0; i < std::min(other.added_, kPending); ++i) other.set_bit(other.pending_[i]);
  other.added_ = 0;
  for (size_t w = 0; w < filter_.size(); ++w) filter_[w] |= other.filter_[w];
  for (size_t length = 0; length <= kAnchorBytes; ++length)
    short_seen_[length] = short_seen_[length] || other.short_seen_[length];
  anchors_.insert(anchors_.end(), other.anchors_.begin(), other.anchors_.end());
  other.anchors_.clear();
}

void LengthAnchorIndex::finish() {
  for (size_t i = 0; i < std::min(added_, kPending); ++i) set_bit(pending_[i]);
  added_ = 0;
  short_lengths_.clear();
  // An empty text would lie inside every segment; the search never looks
  // for one (no key or list entry is empty).
  for (uint32_t length = 1; length <= kAnchorBytes; ++length)
    if (short_seen_[length]) short_lengths_.push_back(length);
  std::sort(anchors_.begin(), anchors_.end());
  anchors_.erase(std::unique(anchors_.begin(), anchors_.end()), anchors_.end());
  ranks_.clear();
  ranks_.reserve(anchors_.size());
  groups_.clear();
  for (size_t begin = 0, end; begin < anchors_.size(); begin = end) {
    for (end = begin; end < anchors_.size() && anchors_[end].first == anchors_[begin].first; ++end)
      ranks_.push_back(anchors_[end].second);
    groups_.emplace(anchors_[begin].first, std::pair<uint32_t, uint32_t>(begin, end - begin));
  }
  anchors_.clear();
  anchors_.shrink_to_fit();
}

}  // namespace tovix
