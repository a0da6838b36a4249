// Character signatures of the knowledge files' blocks (see question_block_index.h).
#include "engine/containment/question_block_index.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "base/two_threads.h"
#include "engine/similarity/normalize.h"
#include "platform/process.h"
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

QuestionBlockIndex::Builder::Builder(const KnowledgeBase& kb)
    : index_(new QuestionBlockIndex()),
      threads_{PerThread(2 * kb.qa_pairs.size()), PerThread(2 * kb.qa_pairs.size())} {
  const std::vector<std::string_view>& spans = kb.question_spans();
  if (!spans.empty()) {
    index_->origin_ = spans.front().data();
    index_->blocks_.assign_zero(index_->block_of(spans.back().data() + spans.back().size()) + 1);
  }
}

void QuestionBlockIndex::Builder::add_question(int thread, size_t pair, std::string_view question) {
  PerThread& mine = threads_[thread];
  add_question_keys(mine.keys, static_cast<uint32_t>(pair), question);
  if (question.empty() || index_->blocks_.empty()) return;
  const Signature s = signature_of(question);
  for (size_t b = index_->block_of(question.data()),
              last = index_->block_of(question.data() + question.size() - 1);
       b <= last; ++b) {
    if (b != mine.block) {
      flush(thread);
      mine.block = b;
    }
    for (size_t w = 0; w < 4; ++w) mine.bits[w] |= s[w];
  }
}

void QuestionBlockIndex::Builder::flush(int thread) {
  PerThread& mine = threads_[thread];
  if (mine.block != SIZE_MAX) {
    Signature& block = index_->blocks_[mine.block];
    for (size_t w = 0; w < 4; ++w)
      if (mine.bits[w] != 0)
        std::atomic_ref<uint64_t>(block[w]).fetch_or(mine.bits[w], std::memory_order_relaxed);
  }
  mine.block = SIZE_MAX;
  mine.bits = Signature{};
}

std::unique_ptr<QuestionBlockIndex> QuestionBlockIndex::Builder::finish() {
  flush(0);
  flush(1);
  threads_[0].keys.merge(std::move(threads_[1].keys));
  threads_[0].keys.finish();
  index_->keys_ = std::move(threads_[0].keys);
  return std::move(index_);
}

void QuestionBlockIndex::give_ngrams(std::unique_ptr<const NgramFilter> filter) const {
  if (filter == nullptr || ngrams_->filter != nullptr) return;
  ngrams_->filter = std::move(filter);
  ngrams_->ready.store(ngrams_->filter.get(), std::memory_order_release);
}

// Questions share most of their pairs and triples of characters: a folder's
// distinct pairs and triples of characters together number about one per
// question-answer pair, so the filter is sized at one run per pair.
std::unique_ptr<const NgramFilter> build_question_ngrams(const KnowledgeBase& kb,
                                                         const std::atomic<bool>* stop,
                                                         bool in_background) {
  // One thread, into the filter's final place: two threads setting bits in
  // one filter need atomic ORs, which make the build slower than one thread,
  // and two filters merged at the end would hold a second filter's bytes
  // above the program's peak.
  if (in_background) platform::lower_thread_priority();
  auto filter = std::make_unique<NgramFilter>(kb.qa_pairs.size());
  std::u32string normalized;
  for (size_t p = 0; p < kb.qa_pairs.size(); ++p) {
    if ((p & 0xFFFF) == 0 && stop != nullptr && stop->load(std::memory_order_relaxed))
      return nullptr;
    if (kb.question_repeats_earlier(p)) continue;
    normalize_to_code_points(kb.question_text(p), normalized);
    filter->add(normalized);
  }
  filter->finish();
  return filter;
}

QuestionBlockIndex::QuestionBlockIndex(const KnowledgeBase& kb, const std::atomic<bool>* stop) {
  // Looked at once per 65,536 questions.
  auto stopped = [stop](size_t p) {
    return (p & 0xFFFF) == 0 && stop != nullptr && stop->load(std::memory_order_relaxed);
  };
  Builder builder(kb);
  // One thread the blocks and the keys, the other the filter.
  auto blocks_and_keys = [&] {
    for (size_t p = 0; p < kb.qa_pairs.size(); ++p) {
      if (stopped(p)) return;
      builder.add_question(0, p, kb.question_text(p));
    }
    builder.end_thread(0);
  };
  std::unique_ptr<const NgramFilter> ngrams;
  run_in_parallel(blocks_and_keys, [&] { ngrams = build_question_ngrams(kb, stop, false); });
  *this = std::move(*builder.finish());
  give_ngrams(std::move(ngrams));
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
    // The run takes in gaps of up to kBridgedBlocks failing blocks: a scan
    // per stretch costs some microseconds to start, as much as scanning a
    // gap that short, and a segment whose characters are common (those of
    // a question template, say) passes blocks all over the folder, which
    // would otherwise mean hundreds of thousands of scans. No occurrence
    // held by a question starts in a failing block, so scanning one finds
    // nothing more.
    size_t run_end = b + 1;
    for (size_t gap = 0; run_end + gap <= last && gap <= kBridgedBlocks;) {
      if (passes(run_end + gap)) {
        run_end += gap + 1;
        gap = 0;
      } else {
        ++gap;
      }
    }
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
