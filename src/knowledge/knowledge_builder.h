// KnowledgeBuilder: fills a KnowledgeBase in place while it is constructed.
// Internal to the knowledge layer; its three phases live in
// knowledge_loader.cc (the files), key_table_build.cc (the hash index of
// `responses`) and word_indices.cc (the english and reverse indices).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mapped_array.h"
#include "base/text_hash.h"
#include "knowledge/knowledge_base.h"

namespace tovix {

class KnowledgeBuilder {
 public:
  KnowledgeBuilder(KnowledgeBase& kb, LoadPhases& phases) : kb_(kb), phases_(phases) {}

  // Maps, checks, cuts and pairs every file, in order (knowledge_loader.cc).
  void load_files(const std::vector<std::filesystem::path>& files);
  // The hash index of `responses` and its extra answers (key_table_build.cc).
  void build_key_table();
  // `english_index`, `reverse_index` and `answers_list` (word_indices.cc).
  void build_word_indices();

 private:
  struct Mark {
    size_t pairs, letter_pairs, max_key_bytes, marked_keys;
  };
  Mark mark() const {
    return {kb_.texts_.size(), letter_pairs_.size(), kb_.max_key_bytes_,
            marked_shortened_keys_.size()};
  }
  void undo(const Mark& m) {
    for (size_t p = m.pairs; p < kb_.texts_.size(); ++p)
      for_each_candidate(static_cast<uint32_t>(p),
                         [&](uint64_t h, KeyId id, size_t mark) { --count_of(p, h, id, mark); });
    kb_.texts_.truncate(m.pairs);
    kb_.key_order_.truncate(m.pairs);
    letter_pairs_.resize(m.letter_pairs);
    kb_.max_key_bytes_ = m.max_key_bytes;
    marked_shortened_keys_.resize(m.marked_keys);
  }
  void add_block(std::string_view block);

  // Key-table phases (key_table_build.cc).
  // (present key, candidate with the same text), as the low words of their
  // entries: key ids with their flags (see KeyTable::kEntryFlags).
  using Claims = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Halves {
    size_t chunks, split_chunk;
    std::pair<uint32_t, uint32_t> range[2];  // pairs [first, second) of each thread
  };
  Halves halves() const;
  // Where each partition's candidate keys are parked, in 8-byte entries
  // ((slot bits << 32) | flags | key id): in the key table's words, and a
  // few aside (see park_candidates).
  struct Parked {
    std::vector<size_t> count;       // per partition
    std::vector<size_t> begin;       // first word, per partition
    std::vector<uint64_t> aside;     // by partition, then reading order
    std::vector<size_t> aside_from;  // first entry aside, per partition (and the end)
    std::span<const uint64_t> aside_of(size_t part) const {
      return {aside.data() + aside_from[part], aside_from[part + 1] - aside_from[part]};
    }
  };
  // Sizes the key table's memory and parks the candidate keys in their
  // partitions' shares, in reading order.
  Parked park_candidates();
  // Inserts the `count` candidates parked at `words`, and those parked
  // `aside`, in reading order into `draft`; `claims` receives the candidates
  // whose text was already a key.
  void draft_partition(const uint32_t* words, size_t count, std::span<const uint64_t> aside,
                       PartitionDraft& draft, std::vector<uint64_t>& candidates,
                       Claims& claims) const;
  // True when every claim's two keys have equal texts.
  bool claims_hold(const Claims& claims, const PartitionDraft& draft) const;
  // Appends to `claims` (sorted by key) those of the full keys that were
  // not parked, found from the claims of their questions' shortened keys,
  // and keeps them sorted.
  static void add_unparked_full_claims(Claims& claims, const PartitionDraft& draft,
                                       Claims& scratch);

  // Calls fn(hash, key id, mark) for the keys pair `p` offers, full question
  // first, where `mark` is final_mark_bytes() of the pair's question.
  template <typename Fn>
  void for_each_candidate(uint32_t p, Fn&& fn) const {
    std::string_view q = kb_.texts_.question(p);
    const size_t mark = final_mark_bytes(q);
    if (mark == 0) {
      fn(hash_text(q), make_key_id(p, false), mark);
    } else {
      auto [full, shortened] = hash_text_and_prefix(q, q.size() - mark);
      fn(full, make_key_id(p, false), mark);
      fn(shortened, make_key_id(p, true), mark);
    }
  }
  // Whether a key is the full text of a question ending in a question mark
  // (a key the table leaves out).
  static bool is_marked_full(KeyId id, size_t mark) { return mark != 0 && !key_is_shortened(id); }

  // The keys offered by each chunk of kChunkPairs pairs, by partition:
  // counted while reading, when the questions are still in the cache. The
  // full texts of questions ending in a question mark are counted apart:
  // they are parked only when the table keeps them.
  static constexpr int kChunkShift = 18;
  uint32_t& count_of(size_t pair, uint64_t hash, KeyId id, size_t mark) {
    auto& counts = is_marked_full(id, mark) ? chunk_marked_counts_ : chunk_counts_;
    return counts[((pair >> kChunkShift) << KeyTable::kPartitionBits) +
                  KeyTable::partition_of(hash)];
  }
  std::vector<uint32_t> chunk_counts_, chunk_marked_counts_;
  // Hashes of the shortened keys that end in a question mark themselves
  // (questions ending in two marks): a full key with one of these hashes
  // may share its text with a key in the table, so it is parked as well.
  std::vector<uint64_t> marked_shortened_keys_;

  KnowledgeBase& kb_;
  LoadPhases& phases_;
  std::vector<uint32_t> letter_pairs_;  // pairs whose question is letters-only
  MappedArray<uint32_t> table_memory_;  // for the key table's parked keys and slots
  // Per-file pairing state.
  bool expecting_answer_ = false;
  bool drop_answer_ = false;
  std::string_view pending_question_;
};

}  // namespace tovix
