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
// finding the keys that lie inside a segment, and, once they are given, the
// pairs and triples of characters of the normalised questions (NgramFilter),
// with which most segments that lie inside no question need no scan at all.
// The engine builds the blocks and the keys alongside the similarity search,
// in the search's first pass over the questions (see Builder), so that they
// are ready as soon as the search is; the filter, an insert per pair and
// triple of characters of every question and over a second's work on a
// large folder, follows on one thread at a low priority once the search is
// ready (build_question_ngrams, give_ngrams), so that no similarity-stage
// question waits for it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
  // Gaps of at most this many blocks between candidate blocks are scanned
  // with them (see for_each_candidate_range).
  static constexpr size_t kBridgedBlocks = 16;

  class Builder;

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
  // starting there fits in it whole; it may take in short gaps of blocks in
  // which no such occurrence starts.
  bool for_each_candidate_range(std::string_view span, const Signature& wanted, size_t length,
                                const std::function<bool(std::string_view)>& scan) const;

  // Moves the blocks' signatures, read for every scan of the
  // question-containment stage, onto huge pages (see
  // MappedArray::collapse_to_huge_pages).
  void collapse_to_huge_pages() const { blocks_.collapse_to_huge_pages(); }

  // The keys of `responses`, ranked by key id.
  const LengthAnchorIndex& keys() const { return keys_; }
  // The pairs and triples of characters of the normalised questions, or
  // nullptr while they are not given yet.
  const NgramFilter* ngrams() const { return ngrams_->ready.load(std::memory_order_acquire); }
  // Gives the index its filter (from build_question_ngrams on the same
  // knowledge base), once: readers see it from then on. It may come while
  // other threads read the index.
  void give_ngrams(std::unique_ptr<const NgramFilter> filter) const;

 private:
  QuestionBlockIndex() = default;
  size_t block_of(const char* p) const { return static_cast<size_t>(p - origin_) / kBlockBytes; }

  const char* origin_ = nullptr;
  MappedArray<Signature> blocks_;
  LengthAnchorIndex keys_;
  // The filter, published once through `ready`.
  struct NgramSlot {
    std::unique_ptr<const NgramFilter> filter;
    std::atomic<const NgramFilter*> ready{nullptr};
  };
  std::unique_ptr<NgramSlot> ngrams_ = std::make_unique<NgramSlot>();
};

// The pairs and triples of characters of `kb`'s normalised questions (each
// question that repeats an earlier one once), on the calling thread: with
// `in_background`, at a lowered priority, which it keeps. When `stop` turns
// true the build ends early with nullptr.
std::unique_ptr<const NgramFilter> build_question_ngrams(const KnowledgeBase& kb,
                                                         const std::atomic<bool>* stop,
                                                         bool in_background);

// Builds a QuestionBlockIndex (without its filter) from what two threads
// hand it, each as thread 0 or 1 (at most one thread per number at a time):
// every pair's question, in any order, each once. Each thread ends with
// end_thread(); finish() then gathers what both threads made. The pairs
// given by one thread are best in increasing order, as the questions lie in
// the files: a block's signature is then written once per run of its
// questions.
class QuestionBlockIndex::Builder {
 public:
  explicit Builder(const KnowledgeBase& kb);

  void add_question(int thread, size_t pair, std::string_view question);
  void end_thread(int thread) { flush(thread); }

  // Call once both threads have ended.
  std::unique_ptr<QuestionBlockIndex> finish();

 private:
  void flush(int thread);

  std::unique_ptr<QuestionBlockIndex> index_;
  // What one thread makes. Each on cache lines of its own: the two threads
  // write their parts for every question, and sharing a line would make
  // every such write wait for the other thread's.
  struct alignas(64) PerThread {
    explicit PerThread(size_t keys) : keys(keys) {}
    LengthAnchorIndex keys;
    // The block whose signature is being gathered, and the bits gathered
    // so far, written (an atomic OR, as the other thread may write the same
    // block) when its questions give way to another block's.
    size_t block = SIZE_MAX;
    Signature bits{};
  };
  PerThread threads_[2];
};

// The keys of `kb`, summarised on the spot (what QuestionBlockIndex::keys()
// holds).
LengthAnchorIndex summarize_keys(const KnowledgeBase& kb);

}  // namespace tovix
