// QuestionBlockIndex: for every 1 KB block of the knowledge files, which
// characters occur in the questions that overlap it, so that a scan for a
// segment inside the questions reads only the blocks that could hold it.
//
// The questions lie among their answers in the mapped files, so a plain scan
// reads every byte of the folder. Here each block keeps a 256-bit signature:
// one bit per character of those questions, chosen by a hash of the code
// point. A question holding the segment holds all its characters, so every
// block that such a question overlaps has all the segment's bits; blocks
// without them are skipped. For a segment of a few Chinese characters that
// leaves a few percent of the bytes to scan.
//
// It also keeps the lengths and anchors of the keys (LengthAnchorIndex), for
// finding the keys that lie inside a segment, and the pairs and triples of
// characters of the normalised questions (NgramFilter), with which most
// segments that lie inside no question need no scan at all. All are built in
// the background: the first two by one pass over the questions, the filter
// by another on a second thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/mapped_array.h"
#include "engine/containment/length_anchor_index.h"
#include "engine/similarity/ngram_filter.h"
#include "knowledge/knowledge_base.h"

namespace tovix {

class QuestionBlockIndex {
 public:
  using Signature = std::array<uint64_t, 4>;
  static constexpr size_t kBlockBytes = 1024;

  // Builds the index of `kb` on two threads. When `stop` is given and turns
  // true, the build ends early and leaves an index that must not be used
  // (the owner is going away).
  explicit QuestionBlockIndex(const KnowledgeBase& kb, const std::atomic<bool>* stop = nullptr);

  // The bits of the characters of `text` (valid UTF-8).
  static Signature signature_of(std::string_view text);

  // Calls `scan(range)` for each stretch of `span` (a part of a question
  // span of the knowledge base) in which an occurrence of a text with
  // signature `wanted` and `length` bytes could start inside a question, in
  // order, until `scan` returns true; returns whether it did. Each stretch
  // runs `length` - 1 bytes past its last candidate start, so an occurrence
  // starting there fits in it whole.
  bool for_each_candidate_range(std::string_view span, const Signature& wanted, size_t length,
                                const std::function<bool(std::string_view)>& scan) const;

  // Moves the blocks' signatures, read for every stage-4 scan, onto huge
  // pages (see MappedArray::collapse_to_huge_pages).
  void collapse_to_huge_pages() const { blocks_.collapse_to_huge_pages(); }

  // The keys of `responses`, ranked by key id.
  const LengthAnchorIndex& keys() const { return keys_; }
  // The pairs and triples of characters of the normalised questions.
  const NgramFilter& ngrams() const { return ngrams_; }

 private:
  size_t block_of(const char* p) const { return static_cast<size_t>(p - origin_) / kBlockBytes; }

  const char* origin_ = nullptr;
  MappedArray<Signature> blocks_;
  LengthAnchorIndex keys_;
  NgramFilter ngrams_;
};

// Adds to `keys` the keys that pair `pair`, whose question is `question`,
// may offer: the question, and the question without its final question
// mark. Those that repeat an earlier key's text are added too, under their
// higher ids (see LengthAnchorIndex).
void add_question_keys(LengthAnchorIndex& keys, uint32_t pair, std::string_view question);

// The keys of `kb`, summarised on the spot (what QuestionBlockIndex::keys()
// holds).
LengthAnchorIndex summarize_keys(const KnowledgeBase& kb);

}  // namespace tovix
