// Question and answer containment search (see containment_search.h).
#include "engine/containment/containment_search.h"

#include <cstring>

#include "engine/containment/byte_search.h"

namespace tovix {
namespace {

// Calls `fn(substring)` for every substring of `text` that starts and ends on
// a code-point boundary and is at most `max_bytes` long.
template <typename Fn>
void for_each_substring(std::string_view text, uint64_t max_bytes, Fn&& fn) {
  auto is_boundary = [&](size_t i) {
    return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  };
  for (size_t begin = 0; begin < text.size(); ++begin) {
    if (!is_boundary(begin)) continue;
    for (size_t end = begin + 1; end <= text.size() && end - begin <= max_bytes; ++end) {
      if (is_boundary(end)) fn(text.substr(begin, end - begin));
    }
  }
}

// Offset of the first occurrence of `needle` in store[0, limit), if any.
std::optional<uint64_t> first_occurrence(const ByteStore& store, uint64_t limit,
                                         std::string_view needle) {
  return find_first_occurrence(std::string_view(store.data(), limit), needle);
}

}  // namespace

std::optional<KeyId> find_question_containment(const KnowledgeBase& kb, std::string_view segment,
                                               const QuestionBlockIndex* index) {
  if (kb.questions_list.empty() || segment.empty()) return std::nullopt;
  std::optional<KeyId> best;
  for_each_substring(segment, kb.max_key_bytes(), [&](std::string_view piece) {
    std::optional<KeyId> key = kb.find_key(piece);
    if (key && (!best || *key < *best)) best = key;
  });
  // Only questions before the best key's pair (or that pair itself, whose full
  // question comes before its shortened key) can give an earlier key. The
  // questions lie among their answers in the files: an occurrence counts
  // only when one question holds it whole.
  const char* limit = nullptr;
  if (best) {
    std::string_view q = kb.question_text(key_pair(*best));
    limit = q.data() + q.size();
  }
  std::optional<size_t> pair;
  auto scan = [&](std::string_view range) {
    auto held = [&](size_t at) { return kb.pair_holding(range.substr(at, segment.size())).has_value(); };
    if (std::optional<size_t> hit = find_first_occurrence(range, segment, held))
      pair = kb.pair_holding(range.substr(*hit, segment.size()));
    return pair.has_value();
  };
  const QuestionBlockIndex::Signature wanted = QuestionBlockIndex::signature_of(segment);
  for (std::string_view span : kb.question_spans()) {
    if (limit != nullptr && span.data() >= limit) break;
    if (limit != nullptr && span.data() + span.size() > limit) span = span.substr(0, limit - span.data());
    if (index ? index->for_each_candidate_range(span, wanted, segment.size(), scan) : scan(span)) break;
  }
  if (pair) {
    KeyId key = make_key_id(static_cast<uint32_t>(*pair), false);
    if (!best || key < *best) best = key;
  }
  return best;
}

std::optional<size_t> find_answer_containment(const KnowledgeBase& kb, std::string_view segment) {
  if (kb.answers_list.empty() || segment.empty()) return std::nullopt;
  std::optional<size_t> best;
  for_each_substring(segment, kb.max_answers_list_bytes(), [&](std::string_view piece) {
    std::optional<size_t> pos = kb.answers_list_position(piece);
    if (pos && (!best || *pos < *best)) best = pos;
  });
  // The list is short (answers of English words): scan it whole.
  const ByteStore& store = kb.answers_list_store();
  if (std::optional<uint64_t> hit = first_occurrence(store, store.size(), segment)) {
    size_t pos = kb.answers_list_at_offset(*hit);
    if (!best || pos < *best) best = pos;
  }
  return best;
}

}  // namespace tovix
