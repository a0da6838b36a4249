// Question and answer containment search (see containment_search.h).
#include "engine/containment/containment_search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/text_hash.h"
#include "base/two_threads.h"
#include "engine/containment/byte_search.h"
#include "engine/similarity/normalize.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {
namespace {

// Question spans of this many bytes or more are searched through the block
// index on two threads, half each.
constexpr size_t kSplitSpanBytes = size_t{16} << 20;

inline bool is_boundary(std::string_view text, size_t i) {
  return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// The lowest rank of a text lying inside `segment`, among the texts `texts`
// summarises, found by `find(piece)` (the rank of the text equal to `piece`,
// if any) and `text_of(rank)` (the text of a rank).
template <typename Find, typename TextOf>
std::optional<uint32_t> lowest_rank_inside(std::string_view segment, const LengthAnchorIndex& texts,
                                           Find&& find, TextOf&& text_of) {
  constexpr size_t kPrefix = LengthAnchorIndex::kPrefixBytes,
                   kAnchor = LengthAnchorIndex::kAnchorBytes;
  const std::span<const uint32_t> lengths = texts.short_lengths();
  const bool long_texts = texts.has_long_texts();
  std::optional<uint32_t> best;
  const size_t n = segment.size();
  for (size_t begin = 0; begin < n; ++begin) {
    if (!is_boundary(segment, begin)) continue;
    const size_t room = n - begin;
    // Whether some text of kPrefix bytes or more may start here.
    const bool prefix_passes =
        room >= kPrefix && texts.may_begin(hash_text(segment.substr(begin, kPrefix)));
    for (uint32_t length : lengths) {
      if (length > room || (length >= kPrefix && !prefix_passes)) break;
      if (!is_boundary(segment, begin + length)) continue;
      const std::string_view piece = segment.substr(begin, length);
      if (length < kPrefix && !texts.may_begin(hash_text(piece))) continue;
      std::optional<uint32_t> rank = find(piece);
      if (rank && (!best || *rank < *best)) best = rank;
    }
    if (!long_texts || !prefix_passes || room <= kAnchor) continue;
    // Long texts are compared whole, lowest rank first, while they could
    // still beat the best so far.
    for (uint32_t rank : texts.long_ranks(hash_text(segment.substr(begin, kAnchor)))) {
      if (best && rank >= *best) break;
      const std::string_view text = text_of(rank);
      if (text.size() <= room &&
          std::memcmp(segment.data() + begin, text.data(), text.size()) == 0) {
        best = rank;
        break;
      }
    }
  }
  return best;
}

// The same by looking up every substring of up to `max_bytes` (the longest
// text's length): no summary needed, but a long segment with a long text
// costs (segment length) x (longest text) lookups.
template <typename Find>
std::optional<uint32_t> lowest_rank_of_every_substring(std::string_view segment, uint64_t max_bytes,
                                                       Find&& find) {
  std::optional<uint32_t> best;
  const size_t n = segment.size();
  for (size_t begin = 0; begin < n; ++begin) {
    if (!is_boundary(segment, begin)) continue;
    for (size_t end = begin + 1; end <= n && end - begin <= max_bytes; ++end) {
      if (!is_boundary(segment, end)) continue;
      std::optional<uint32_t> rank = find(segment.substr(begin, end - begin));
      if (rank && (!best || *rank < *best)) best = rank;
    }
  }
  return best;
}

// Work, in lookups of short substrings, of looking up every substring of up
// to `max_bytes` of `segment`: each start position tries every length that
// ends on a character, each hashing its bytes (16 per step).
double every_substring_cost(std::string_view segment, uint64_t max_bytes) {
  const double chars = static_cast<double>(count_code_points(segment));
  const double reach = static_cast<double>(std::min<uint64_t>(max_bytes, segment.size()));
  const double bytes_per_char = static_cast<double>(segment.size()) / chars;
  return chars * (reach / bytes_per_char) * (1 + reach / 64);
}

// The lowest rank of a text inside `segment`: from `summary` when given; else
// by looking up every substring of up to `max_bytes`, unless summarising the
// texts on the spot (`summarize()`, about `summary_cost` lookups' work) costs
// less.
template <typename Summarize, typename Find, typename TextOf>
std::optional<uint32_t> lowest_rank_inside(std::string_view segment, uint64_t max_bytes,
                                           const LengthAnchorIndex* summary, double summary_cost,
                                           Summarize&& summarize, Find&& find, TextOf&& text_of) {
  if (summary != nullptr) return lowest_rank_inside(segment, *summary, find, text_of);
  if (every_substring_cost(segment, max_bytes) > 2 * summary_cost)
    return lowest_rank_inside(segment, summarize(), find, text_of);
  return lowest_rank_of_every_substring(segment, max_bytes, find);
}

// True when the filter shows that no question holds `segment`. Where a
// question holds it, each run of the segment's characters that normalisation
// keeps as they are (whitespace aside) stands whole in the normalised
// question too, so every pair and triple of the run is the question's.
bool lies_inside_no_question(const NgramFilter& ngrams, std::string_view segment) {
  std::u32string run;
  auto run_absent = [&] { return run.size() >= 2 && !ngrams.may_lie_inside_some_text(run); };
  for (size_t pos = 0; pos < segment.size();) {
    const char32_t c = next_code_point(segment, pos);
    if (normalize_keeps(c) && !is_whitespace(c)) {
      run.push_back(c);
      continue;
    }
    if (run_absent()) return true;
    run.clear();
  }
  return run_absent();
}

}  // namespace

std::optional<KeyId> find_question_containment(const KnowledgeBase& kb, std::string_view segment,
                                               const QuestionBlockIndex* index) {
  if (kb.questions_list.empty() || segment.empty()) return std::nullopt;
  // Summarising the keys reads every question: about four lookups' work each.
  std::optional<KeyId> best = lowest_rank_inside(
      segment, kb.max_key_bytes(), index ? &index->keys() : nullptr,
      4.0 * static_cast<double>(kb.qa_pairs.size()), [&] { return summarize_keys(kb); },
      [&](std::string_view piece) { return kb.find_key(piece); },
      [&](KeyId key) { return kb.key_text(key); });
  // No key holds a segment longer than the longest question, nor one the
  // questions' pairs and triples of characters rule out.
  if (segment.size() > kb.max_key_bytes()) return best;
  if (const NgramFilter* ngrams = index != nullptr ? index->ngrams() : nullptr;
      ngrams != nullptr && lies_inside_no_question(*ngrams, segment))
    return best;
  // Only questions before the best key's pair (or that pair itself, whose full
  // question comes before its shortened key) can give an earlier key. The
  // questions lie among their answers in the files: an occurrence counts
  // only when one question holds it whole.
  const char* limit = nullptr;
  if (best) {
    std::string_view q = kb.question_text(key_pair(*best));
    limit = q.data() + q.size();
  }
  const QuestionBlockIndex::Signature wanted = QuestionBlockIndex::signature_of(segment);
  // The pair of the first occurrence in `part` that one question holds
  // whole; gives up, with nothing, once `give_up` is set.
  auto first_held_in = [&](std::string_view part,
                           const std::atomic<bool>* give_up) -> std::optional<size_t> {
    std::optional<size_t> pair;
    auto scan = [&](std::string_view range) {
      if (give_up != nullptr && give_up->load(std::memory_order_relaxed)) return true;
      auto held = [&](size_t at) {
        return kb.pair_holding(range.substr(at, segment.size())).has_value();
      };
      if (std::optional<size_t> hit = find_first_occurrence(range, segment, held))
        pair = kb.pair_holding(range.substr(*hit, segment.size()));
      return pair.has_value();
    };
    if (index != nullptr)
      index->for_each_candidate_range(part, wanted, segment.size(), scan);
    else
      scan(part);
    return pair;
  };
  std::optional<size_t> pair;
  for (std::string_view span : kb.question_spans()) {
    if (limit != nullptr && span.data() >= limit) break;
    if (limit != nullptr && span.data() + span.size() > limit)
      span = span.substr(0, limit - span.data());
    if (index != nullptr && span.size() >= kSplitSpanBytes) {
      // The block index hands over stretches one by one, mostly shorter
      // than find_first_occurrence splits between the cores: the span's
      // halves are searched at once instead. The first half runs on past
      // the middle so that it holds whole every occurrence starting in it;
      // the second gives up once the first has found one.
      const size_t middle = span.size() / 2;
      const std::string_view first = span.substr(0, middle + segment.size() - 1);
      const std::string_view second = span.substr(middle);
      std::atomic<bool> first_found{false};
      std::optional<size_t> in_first, in_second;
      run_in_parallel(
          [&] {
            in_first = first_held_in(first, nullptr);
            first_found.store(in_first.has_value(), std::memory_order_relaxed);
          },
          [&] { in_second = first_held_in(second, &first_found); });
      pair = in_first ? in_first : in_second;
    } else {
      pair = first_held_in(span, nullptr);
    }
    if (pair) break;
  }
  if (pair) {
    KeyId key = make_key_id(static_cast<uint32_t>(*pair), false);
    if (!best || key < *best) best = key;
  }
  return best;
}

std::optional<size_t> find_answer_containment(const KnowledgeBase& kb, std::string_view segment) {
  const size_t entries = kb.answers_list.size();
  if (entries == 0 || segment.empty()) return std::nullopt;
  // The list is short (answers of English words): it is summarised on the
  // spot when the segment is long enough to make that pay.
  std::optional<uint32_t> best = lowest_rank_inside(
      segment, kb.max_answers_list_bytes(), nullptr, 2.0 * static_cast<double>(entries),
      [&] {
        LengthAnchorIndex made(entries);
        for (size_t i = 0; i < entries; ++i) made.add(kb.answers_list[i], static_cast<uint32_t>(i));
        made.finish();
        return made;
      },
      [&](std::string_view piece) -> std::optional<uint32_t> {
        if (std::optional<size_t> pos = kb.answers_list_position(piece))
          return static_cast<uint32_t>(*pos);
        return std::nullopt;
      },
      [&](uint32_t pos) { return kb.answers_list[pos]; });
  std::optional<size_t> found = best;
  // The entries lie back to back in one store: scan it whole, unless the
  // segment is longer than any entry.
  const ByteStore& store = kb.answers_list_store();
  if (segment.size() > kb.max_answers_list_bytes()) return found;
  if (std::optional<size_t> hit =
          find_first_occurrence(std::string_view(store.data(), store.size()), segment)) {
    size_t pos = kb.answers_list_at_offset(*hit);
    if (!found || pos < *found) found = pos;
  }
  return found;
}

}  // namespace tovix
