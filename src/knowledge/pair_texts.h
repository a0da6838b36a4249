// PairTexts: where the question and the answer of each pair lie in the
// FileRegion, in 7 bytes per pair.
//
// A pair's question is a range of the region; its answer is the next block
// of the same file, so it starts at the first non-whitespace byte after the
// question and only its length needs keeping. Question positions are kept as
// 32-bit offsets from a 64-bit base kept once per 65,536 pairs, question
// lengths in 8 bits and answer lengths in 16; the rare question of 255 bytes
// or more, or answer of 65,535 bytes or more, keeps its length in a side
// list. (The lengths are held for every pair of the folder; a question
// rarely runs past 80 characters.) Positions grow with the pair index (files are placed in reading
// order), which lets a position be traced back to its pair.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mapped_array.h"

namespace tovix {

class PairTexts {
 public:
  // `base` is the start of the region the positions refer to.
  void bind(const char* base) { base_ = base; }

  size_t size() const { return relative_.size(); }
  bool empty() const { return relative_.empty(); }

  uint64_t question_position(size_t i) const { return bases_[i >> kShift] + relative_[i]; }
  uint32_t question_length(size_t i) const {
    const uint8_t n = question_lengths_[i];
    return n != kLongQuestion ? n : long_length(long_questions_, i);
  }
  std::string_view question(size_t i) const {
    return {base_ + question_position(i), question_length(i)};
  }
  std::string_view answer(size_t i) const;

  // Hints for batch readers: fetch where pair i's question lies, then (once
  // that has arrived) its first bytes, into the cache.
  void prefetch_position(size_t i) const {
    __builtin_prefetch(relative_.data() + i);
    __builtin_prefetch(question_lengths_.data() + i);
  }
  void prefetch_question(size_t i) const { __builtin_prefetch(base_ + question_position(i)); }

  // Records a pair whose question starts at `question_position`. Throws
  // std::length_error when the pair cannot be recorded (its group of pairs
  // would span 4 GB or more, or a text is 4 GB or more).
  void append(uint64_t question_position, uint64_t question_length, uint64_t answer_length) {
    // The common case inline: short texts, in the current group, with room.
    const size_t i = relative_.size();
    if ((i & kGroupMask) != 0 && question_length < kLongQuestion && answer_length < kLongAnswer &&
        i < relative_.capacity() && i < question_lengths_.capacity() &&
        i < answer_lengths_.capacity() && question_position - bases_.back() <= UINT32_MAX) {
      relative_.push_back(static_cast<uint32_t>(question_position - bases_.back()));
      question_lengths_.push_back(static_cast<uint8_t>(question_length));
      answer_lengths_.push_back(static_cast<uint16_t>(answer_length));
      return;
    }
    append_slowly(question_position, question_length, answer_length);
  }
  // Makes room for `pairs` pairs without moving (address space only).
  void reserve(size_t pairs) {
    relative_.reserve(pairs);
    question_lengths_.reserve(pairs);
    answer_lengths_.reserve(pairs);
  }
  // Faults in the memory of pairs [from, to) ahead of recording them (see
  // MappedArray::populate).
  void populate(size_t from, size_t to) const {
    relative_.populate(from, to);
    question_lengths_.populate(from, to);
    answer_lengths_.populate(from, to);
  }
  // Moves the arrays onto huge pages (see MappedArray::collapse_to_huge_pages).
  void collapse_to_huge_pages() const {
    relative_.collapse_to_huge_pages();
    question_lengths_.collapse_to_huge_pages();
    answer_lengths_.collapse_to_huge_pages();
  }
  // Keeps the first `count` pairs.
  void truncate(size_t count);

  // The last pair whose question starts at or before `position`, or size()
  // when there is none.
  size_t pair_at(uint64_t position) const;

 private:
  static constexpr int kShift = 16;
  static constexpr size_t kGroupMask = (size_t{1} << kShift) - 1;
  void append_slowly(uint64_t question_position, uint64_t question_length, uint64_t answer_length);
  // The stored lengths that send a reader to the side lists.
  static constexpr uint8_t kLongQuestion = 0xFF;
  static constexpr uint16_t kLongAnswer = 0xFFFF;
  using LongLengths = std::vector<std::pair<uint32_t, uint32_t>>;  // (pair, length), by pair
  static uint32_t long_length(const LongLengths& list, size_t i);
  // `length` as stored in a Short, or the Short's largest value with the
  // length added to `list`.
  template <typename Short>
  static Short short_length(LongLengths& list, size_t i, uint64_t length);

  const char* base_ = nullptr;
  MappedArray<uint32_t> relative_;
  MappedArray<uint8_t> question_lengths_;
  MappedArray<uint16_t> answer_lengths_;
  std::vector<uint64_t> bases_;
  LongLengths long_questions_;
  LongLengths long_answers_;
};

}  // namespace tovix
