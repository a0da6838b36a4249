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
#include "knowledge/key_park.h"
#include "knowledge/knowledge_base.h"
#include "knowledge/made_files.h"

namespace tovix {

class KnowledgeBuilder {
 public:
  KnowledgeBuilder(KnowledgeBase& kb, LoadPhases& phases, LoadListener* listener)
      : kb_(kb), phases_(phases), listener_(listener) {}

  // Maps, checks, cuts and pairs every file, in order (knowledge_loader.cc).
  void load_files(const std::vector<std::filesystem::path>& files);
  // The same for files made in memory (made_files.h).
  void load_made_files(MadeFiles& made);
  // The hash index of `responses` and its extra answers (key_table_build.cc).
  void build_key_table();
  // `english_index`, `reverse_index` and `answers_list` (word_indices.cc).
  void build_word_indices();

 private:
  struct Mark {
    size_t pairs, letter_pairs, max_key_bytes, marked_keys;
  };
  // load_files() and load_made_files(): `count` files of `total` bytes,
  // read by the reader that `make_reader(region, spare_time_work)` makes.
  template <typename MakeReader>
  void load(uint64_t total, size_t count, MakeReader make_reader);
  Mark mark() const {
    return {kb_.texts_.size(), letter_pairs_.size(), kb_.max_key_bytes_,
            marked_shortened_keys_.size()};
  }
  void undo(const Mark& m) {
    if (m.pairs < kb_.texts_.size()) {
      const KeyId first_undone = make_key_id(static_cast<uint32_t>(m.pairs), false);
      park_.drop_newest([&](uint64_t entry) { return parked_id(entry) >= first_undone; });
    }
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

  // Parks the key of `pair`'s question `q` that the table keeps: the
  // question, or without its final question mark (of `mark` bytes, see
  // final_mark_bytes) when it has one (see finish_parking for the full
  // texts of those).
  void park_key_of(uint32_t pair, std::string_view q, size_t mark);
  static uint64_t entry_of(uint64_t hash, uint32_t word) {
    return (uint64_t{KeyTable::slot_bits(hash)} << 32) | word;
  }
  static KeyId parked_id(uint64_t entry) {
    return static_cast<KeyId>(entry) & ~KeyTable::kEntryFlags;
  }
  // Completes the parked keys once every file is read: parks aside the full
  // texts that a kept key may share, or, should the table keep every key
  // (see KeyTable::leaves_out_for), parks every key again.
  void finish_parking();
  // Inserts partition `part`'s parked candidates, and those parked aside, in
  // reading order into `draft`; `claims` receives the candidates whose text
  // was already a key.
  void draft_partition(size_t part, PartitionDraft& draft, std::vector<uint64_t>& candidates,
                       Claims& claims) const;
  // True when every claim's two keys have equal texts.
  bool claims_hold(const Claims& claims, const PartitionDraft& draft) const;
  // Appends to `claims` (sorted by key) those of the full keys that were
  // not parked, found from the claims of their questions' shortened keys,
  // and keeps them sorted.
  static void add_unparked_full_claims(Claims& claims, const PartitionDraft& draft,
                                       Claims& scratch);

  // Calls fn(hash, key id) for the keys pair `p` offers, full question first.
  template <typename Fn>
  void for_each_candidate(uint32_t p, Fn&& fn) const {
    std::string_view q = kb_.texts_.question(p);
    const size_t mark = final_mark_bytes(q);
    if (mark == 0) {
      fn(hash_text(q), make_key_id(p, false));
    } else {
      auto [full, shortened] = hash_text_and_prefix(q, q.size() - mark);
      fn(full, make_key_id(p, false));
      fn(shortened, make_key_id(p, true));
    }
  }

  // The candidate keys, by partition, parked while reading.
  KeyPark park_;
  // Full keys parked aside (see finish_parking): by partition, then reading
  // order; partition `part`'s are [aside_from_[part], aside_from_[part + 1]).
  std::vector<uint64_t> aside_;
  std::vector<size_t> aside_from_;
  // Hashes of the shortened keys that end in a question mark themselves
  // (questions ending in two marks): a full key with one of these hashes
  // may share its text with a key in the table, so it is parked as well.
  std::vector<uint64_t> marked_shortened_keys_;

  KnowledgeBase& kb_;
  LoadPhases& phases_;
  LoadListener* listener_;              // or null
  std::vector<uint32_t> letter_pairs_;  // pairs whose question is letters-only
  // Per-file pairing state.
  bool expecting_answer_ = false;
  bool drop_answer_ = false;
  std::string_view pending_question_;
};

}  // namespace tovix
