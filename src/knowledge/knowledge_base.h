// The knowledge of one folder: the pairs read from its files and the four
// lookup structures built from them, read-only after loading.
//
// Texts stay where they lie in the files, which are mapped into one
// FileRegion; pairs are referred to by index and PairTexts finds their
// texts. Nothing holds a string object or a copy per text, so a 1 GB folder
// costs little more than its own bytes, most of them shared with the page
// cache. All views handed out point into the region or the stores and stay
// valid as long as the KnowledgeBase lives. Any number of threads may read a
// KnowledgeBase at once.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "knowledge/byte_store.h"
#include "knowledge/file_region.h"
#include "knowledge/key_order.h"
#include "knowledge/key_table.h"
#include "knowledge/mapped_array.h"
#include "knowledge/pair_texts.h"
#include "knowledge/text_column.h"

namespace tovix {

struct QaPair {
  std::string_view question;
  std::string_view answer;
};

class KnowledgeBase;

// An ordered list of texts (answers, or questions for the reverse index) that
// keeps duplicates. Each element is the answer or the question of a pair.
class TextList {
 public:
  TextList() = default;
  TextList(const KnowledgeBase* kb, bool questions, std::optional<uint32_t> first,
           std::span<const uint32_t> rest)
      : kb_(kb), questions_(questions), first_(first), rest_(rest) {}
  size_t size() const { return (first_ ? 1 : 0) + rest_.size(); }
  std::string_view operator[](size_t i) const;
  std::vector<std::string_view> to_vector() const;

 private:
  const KnowledgeBase* kb_ = nullptr;
  bool questions_ = false;
  std::optional<uint32_t> first_;
  std::span<const uint32_t> rest_;
};

class KnowledgeBase {
 public:
  KnowledgeBase() { bind_views(); }
  // Moving keeps every text view valid: the stores' memory does not move.
  KnowledgeBase(KnowledgeBase&& other) noexcept;
  KnowledgeBase& operator=(KnowledgeBase&& other) noexcept;

  // `qa_pairs`: every accepted pair in reading order, duplicates included.
  class PairList {
   public:
    size_t size() const { return kb_->texts_.size(); }
    bool empty() const { return size() == 0; }
    QaPair operator[](size_t i) const { return {kb_->texts_.question(i), kb_->texts_.answer(i)}; }

   private:
    friend class KnowledgeBase;
    const KnowledgeBase* kb_ = nullptr;
  };

  // `responses`: question (and question without its final question mark) to
  // its answers, keys in first-insertion order.
  class Responses {
   public:
    size_t size() const { return kb_->key_order_.size(); }
    bool empty() const { return size() == 0; }
    std::optional<TextList> find(std::string_view key) const;

   private:
    friend class KnowledgeBase;
    const KnowledgeBase* kb_ = nullptr;
  };

  // `english_index` (lower-cased letters-only question to its answers) and
  // `reverse_index` (answer of a letters-only question to those questions).
  class WordIndex {
   public:
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    std::optional<TextList> find(std::string_view key) const;

   private:
    friend class KnowledgeBase;
    friend class KnowledgeBuilder;
    const KnowledgeBase* kb_ = nullptr;
    bool lists_questions_ = false;
    // Key -> pair indices, in reading order.
    absl::flat_hash_map<std::string_view, absl::InlinedVector<uint32_t, 1>> map_;
  };

  // `questions_list`: the keys of `responses` in first-insertion order.
  class QuestionsList {
   public:
    size_t size() const { return kb_->key_order_.size(); }
    bool empty() const { return size() == 0; }
    std::string_view operator[](size_t i) const { return kb_->key_text(kb_->key_order_.at(i)); }
    // The key id of element i.
    KeyId key_id(size_t i) const { return kb_->key_order_.at(i); }

   private:
    friend class KnowledgeBase;
    const KnowledgeBase* kb_ = nullptr;
  };

  // `answers_list`: the keys of `reverse_index` in first-insertion order.
  class AnswersList {
   public:
    size_t size() const { return kb_->answer_keys_.size(); }
    bool empty() const { return size() == 0; }
    std::string_view operator[](size_t i) const {
      return kb_->texts_.answer(kb_->answer_keys_[i]);
    }

   private:
    friend class KnowledgeBase;
    const KnowledgeBase* kb_ = nullptr;
  };

  Responses responses;
  WordIndex english_index;
  WordIndex reverse_index;
  PairList qa_pairs;
  QuestionsList questions_list;
  AnswersList answers_list;

  // Lower-level access for the search stages.
  // The question of pair `pair` alone (qa_pairs[pair] also finds the answer).
  std::string_view question_text(size_t pair) const { return texts_.question(pair); }
  // Hints for batch readers: fetch where pair's question lies (stage 0),
  // then, once that has arrived, its first bytes (stage 1).
  void prefetch_question(size_t pair, int stage) const {
    if (stage == 0) texts_.prefetch_position(pair); else texts_.prefetch_question(pair);
  }
  // The bytes that hold every question, in reading order (with the answers
  // and separators between them): one view per file kept.
  const std::vector<std::string_view>& question_spans() const { return question_spans_; }
  // The pair whose question holds all of `bytes` (a part of a question
  // span), if there is one.
  std::optional<size_t> pair_holding(std::string_view bytes) const;
  // The key id under which `text` is a key of `responses`, if it is one.
  std::optional<KeyId> find_key(std::string_view text) const { return find_key(text, hash_text(text)); }
  std::string_view key_text(KeyId key) const;
  TextList answers_of(KeyId key) const { return answers_of(key, hash_text(key_text(key))); }
  uint64_t max_key_bytes() const { return max_key_bytes_; }
  // The texts of `answers_list`, in order, each followed by the terminator.
  const ByteStore& answers_list_store() const { return answers_list_texts_.bytes(); }
  // The position in `answers_list` of the text starting at or covering byte
  // `offset` of the answers-list store.
  size_t answers_list_at_offset(uint64_t offset) const;
  // The position of `text` in `answers_list`, if it is a key of `reverse_index`.
  std::optional<size_t> answers_list_position(std::string_view text) const;
  uint64_t max_answers_list_bytes() const { return max_answers_list_bytes_; }

 private:
  friend class KnowledgeBuilder;
  friend class TextList;
  void bind_views();
  // find_key() and answers_of() for a text or key whose text hashes to `hash`.
  std::optional<KeyId> find_key(std::string_view text, uint64_t hash) const;
  TextList answers_of(KeyId key, uint64_t hash) const;

  FileRegion region_;  // the files, mapped in reading order
  PairTexts texts_;    // where each pair's question and answer lie
  std::vector<std::string_view> question_spans_;  // the region's bytes of each kept file
  KeyOrder key_order_;                 // questions_list, as key ids
  KeyTable key_table_;                 // key text -> key id
  // Answers of a key beyond its first (key, pair), in two halves, each
  // built by one thread: partition `part` lies in half part % 2 at
  // [extra_begin_[part], extra_end_[part]), by key id, then reading order.
  MappedArray<KeyId> extra_keys_[2];
  MappedArray<uint32_t> extra_pairs_[2];
  std::vector<size_t> extra_begin_, extra_end_;
  std::vector<uint32_t> answer_keys_;  // answers_list, as pair indices
  TextColumn answers_list_texts_;      // answers_list laid out for scanning
  absl::flat_hash_map<std::string_view, uint32_t> answers_list_positions_;
  uint64_t max_answers_list_bytes_ = 0;
  std::deque<std::string> lowered_;    // owned lower-cased english keys (stable addresses)
  uint64_t max_key_bytes_ = 0;
};

// Reads every knowledge file below `folder` (see folder_walk.h and
// block_cutter.h for the format) into a KnowledgeBase. Files that cannot
// be opened, read or decoded are skipped whole; a missing folder gives an
// empty KnowledgeBase.
struct LoadPhases;
KnowledgeBase read_responses_from_folder(const std::filesystem::path& folder,
                                        LoadPhases* phases = nullptr);

// Wall time of the loader's phases, for benchmarks.
struct LoadPhases {
  double files_ms = 0;      // walking, mapping, checking, cutting and recording the files
  double waiting_ms = 0;    //   of which the loading thread waited for the next piece
  double key_table_ms = 0;  // the hash index of `responses`:
  double park_ms = 0;       //   sizing the partitions and hashing the keys into them
  double insert_ms = 0;     //   inserting them, partition by partition
  double order_ms = 0;      //   taking repeated keys out of the key order
  double word_ms = 0;       // english and reverse indices
};

}  // namespace tovix
