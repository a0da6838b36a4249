// Character signatures of the knowledge files' blocks (see question_block_index.h).
#include "engine/containment/question_block_index.h"

#include <algorithm>
#include <string>

#include "base/two_threads.h"
#include "engine/similarity/normalize.h"
#include "text/utf8.h"

namespace tovix {
namespace {

inline void add_code_point(QuestionBlockIndex::Signature& s, char32_t cp) {
  const uint32_t bit = (static_cast<uint32_t>(cp) * 0x9E3779B1u) >> 24;
  s[bit >> 6] |= uint64_t{1} << (bit & 63);
}

}  // namespace

QuestionBlockIndex::Signature QuestionBlockIndex::signature_of(std::string_view text) {
  Signature s{};
  for (size_t pos = 0; pos < text.size();) add_code_point(s, next_code_point(text, pos));
  return s;
}

void add_question_keys(LengthAnchorIndex& keys, uint32_t pair, std::string_view question) {
  keys.add(question, make_key_id(pair, false));
  const size_t mark = final_mark_bytes(question);
  if (mark != 0) keys.add(question.substr(0, question.size() - mark), make_key_id(pair, true));
}

LengthAnchorIndex summarize_keys(const KnowledgeBase& kb) {
  LengthAnchorIndex keys(2 * kb.qa_pairs.size());
  for (size_t p = 0; p < kb.qa_pairs.size(); ++p)
    add_question_keys(keys, static_cast<uint32_t>(p), kb.question_text(p));
  keys.finish();
  return keys;
}

// Questions share most of their pairs and triples of characters: the
// 16.4 million pairs of the 1.2 GB stand-in folder hold 15.5 million distinct
// ones, so the filter is sized at one per pair (16 MB there).
QuestionBlockIndex::QuestionBlockIndex(const KnowledgeBase& kb, const std::atomic<bool>* stop)
    : keys_(2 * kb.qa_pairs.size()), ngrams_(kb.qa_pairs.size()) {
  // Looked at once per 65,536 questions.
  auto stopped = [stop](size_t p) {
    return (p & 0xFFFF) == 0 && stop != nullptr && stop->load(std::memory_order_relaxed);
  };
  const std::vector<std::string_view>& spans = kb.question_spans();
  if (!spans.empty()) {
    origin_ = spans.front().data();
    blocks_.assign_zero(block_of(spans.back().data() + spans.back().size()) + 1);
  }
  auto blocks_and_keys = [&] {
    for (size_t p = 0; p < kb.qa_pairs.size(); ++p) {
      if (stopped(p)) return;
      std::string_view q = kb.question_text(p);
      add_question_keys(keys_, static_cast<uint32_t>(p), q);
      if (q.empty() || blocks_.empty()) continue;
      Signature s = signature_of(q);
      for (size_t b = block_of(q.data()), last = block_of(q.data() + q.size() - 1); b <= last; ++b)
        for (size_t w = 0; w < 4; ++w) blocks_[b][w] |= s[w];
    }
    keys_.finish();
  };
  // A question that repeats an earlier one adds nothing to the filter.
  auto ngrams = [&] {
    std::u32string normalized;
    for (size_t p = 0; p < kb.qa_pairs.size(); ++p) {
      if (stopped(p)) return;
      if (kb.question_repeats_earlier(p)) continue;
      normalize_to_code_points(kb.question_text(p), normalized);
      ngrams_.add(normalized);
    }
    ngrams_.finish();
  };
  run_in_parallel(blocks_and_keys, ngrams);
}

bool QuestionBlockIndex::for_each_candidate_range(
    std::string_view span, const Signature& wanted, size_t length,
    const std::function<bool(std::string_view)>& scan) const {
  if (span.empty() || blocks_.empty()) return false;
  const char* const span_end = span.data() + span.size();
  const size_t first = block_of(span.data()),
               last = std::min(block_of(span_end - 1), blocks_.size() - 1);
  auto passes = [&](size_t b) {
    const Signature& s = blocks_[b];
    // Branch-free: no wanted bit may be missing from the block.
    const uint64_t missing =
        (wanted[0] & ~s[0]) | (wanted[1] & ~s[1]) | (wanted[2] & ~s[2]) | (wanted[3] & ~s[3]);
    return missing == 0;
  };
  for (size_t b = first; b <= last;) {
    if (!passes(b)) {
      ++b;
      continue;
    }
    size_t run_end = b + 1;
    while (run_end <= last && passes(run_end)) ++run_end;
    const char* begin = std::max(span.data(), origin_ + b * kBlockBytes);
    const char* end =
        origin_ + run_end * kBlockBytes;  // one past the run's last start, then the rest
    end = (span_end - end < static_cast<ptrdiff_t>(length) - 1) ? span_end : end + (length - 1);
    if (scan(std::string_view(begin, static_cast<size_t>(end - begin)))) return true;
    b = run_end;
  }
  return false;
}

}  // namespace tovix
