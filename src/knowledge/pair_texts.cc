// Recording and finding the texts of pairs (see pair_texts.h).
#include "knowledge/pair_texts.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "text/whitespace.h"

namespace tovix {

uint32_t PairTexts::long_length(const LongLengths& list, size_t i) {
  auto it = std::lower_bound(list.begin(), list.end(),
                             std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(i), 0));
  return it->second;
}

template <typename Short>
Short PairTexts::short_length(LongLengths& list, size_t i, uint64_t length) {
  constexpr Short kLong = std::numeric_limits<Short>::max();
  if (length < kLong) return static_cast<Short>(length);
  if (length > UINT32_MAX) throw std::length_error("text over 4 GB");
  list.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(length));
  return kLong;
}

std::string_view PairTexts::answer(size_t i) const {
  // The answer is the next block: skip the separator after the question.
  // The separator's length is not kept; the view is only read up to the
  // answer's first byte, which lies inside the same place of the region.
  // NOLINTNEXTLINE(bugprone-string-constructor)
  std::string_view rest(base_ + question_position(i) + question_length(i), UINT32_MAX);
  size_t pos = 0;
  while (size_t len = whitespace_length_at(rest, pos)) pos += len;
  const uint16_t n = answer_lengths_[i];
  return rest.substr(pos, n != kLongAnswer ? n : long_length(long_answers_, i));
}

void PairTexts::append_slowly(uint64_t question_position, uint64_t question_length,
                              uint64_t answer_length) {
  const size_t i = relative_.size();
  if (i >= UINT32_MAX) throw std::length_error("too many pairs");
  if ((i >> kShift) == bases_.size()) bases_.push_back(question_position);
  uint64_t relative = question_position - bases_[i >> kShift];
  // 65,536 pairs spanning 4 GB or more (over 64 KB each) do not fit; the
  // loader skips such a file as too large.
  if (relative > UINT32_MAX) {
    if ((i & ((size_t{1} << kShift) - 1)) == 0) bases_.pop_back();
    throw std::length_error("pair group over 4 GB");
  }
  // Lengths first: should one throw, nothing of this pair is recorded.
  const uint8_t q = short_length<uint8_t>(long_questions_, i, question_length);
  uint16_t a;
  try {
    a = short_length<uint16_t>(long_answers_, i, answer_length);
    relative_.push_back(static_cast<uint32_t>(relative));
    question_lengths_.push_back(q);
    answer_lengths_.push_back(a);
  } catch (...) {
    truncate(i);
    throw;
  }
}

void PairTexts::truncate(size_t count) {
  auto drop = [&](LongLengths& list) {
    while (!list.empty() && list.back().first >= count) list.pop_back();
  };
  drop(long_questions_);
  drop(long_answers_);
  if (count >= size()) return;
  relative_.resize(count);
  question_lengths_.resize(count);
  answer_lengths_.resize(count);
  bases_.resize((count + (size_t{1} << kShift) - 1) >> kShift);
}

size_t PairTexts::pair_at(uint64_t position) const {
  if (empty() || position < bases_[0]) return size();
  // Find the group by its base, then the pair inside the group.
  size_t group = static_cast<size_t>(std::upper_bound(bases_.begin(), bases_.end(), position) -
                                     bases_.begin()) -
                 1;
  size_t begin = group << kShift;
  size_t end = std::min(size(), begin + (size_t{1} << kShift));
  uint64_t relative = position - bases_[group];
  if (relative > UINT32_MAX) return end - 1;
  const uint32_t* first = relative_.data() + begin;
  return begin +
         static_cast<size_t>(
             std::upper_bound(first, relative_.data() + end, static_cast<uint32_t>(relative)) -
             first) -
         1;
}

}  // namespace tovix
