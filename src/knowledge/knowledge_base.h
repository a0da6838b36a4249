// The knowledge of one folder: the pairs read from its files and the four
// lookup structures built from them, read-only after loading.
//
// In: a folder path. Out: the six fields by their names (`responses`,
// `english_index`, `reverse_index`, `qa_pairs`, `questions_list`,
// `answers_list`), plus the lower-level access the search stages need.
//
// Texts stay where they lie in the files, which are placed in one
// FileRegion; pairs are referred to by index and PairTexts finds their
// texts. Nothing holds a string object or a copy per text, so a 1 GB folder
// costs little more than its own bytes, most of them shared with the page
// cache. Whatever happens to the files on disk afterwards (written in place,
// cut short, rewritten, removed or replaced), the loaded texts keep their
// addresses and their bytes (see file_region.h). A KnowledgeBase is built in place by its
// constructor and can be neither copied nor moved, so the views it hands out (and the six field
// objects, which point back at it) stay valid for as long as it lives. Any
// number of threads may read a KnowledgeBase at once.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <cassert>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mapped_array.h"
#include "knowledge/byte_store.h"
#include "knowledge/key_order.h"
#include "knowledge/key_table.h"
#include "knowledge/load_listener.h"
#include "knowledge/load_phases.h"
#include "knowledge/made_files.h"
#include "knowledge/pair_texts.h"
#include "knowledge/text_column.h"
#include "platform/file_region.h"

namespace tovix {

struct QaPair {
  std::string_view question;
  std::string_view answer;
};

class KnowledgeBase;

// Which text of each listed pair a TextList gives.
enum class ListedText { kAnswer, kQuestion };

// An ordered list of texts (answers, or questions for the reverse index) that
// keeps duplicates. Each element is the answer or the question of a pair.
class TextList {
 public:
  TextList() = default;
  TextList(const KnowledgeBase* kb, ListedText listed, std::optional<uint32_t> first,
           std::span<const uint32_t> rest)
      : kb_(kb), listed_(listed), first_(first), rest_(rest) {}
  size_t size() const { return (first_ ? 1 : 0) + rest_.size(); }
  std::string_view operator[](size_t i) const;
  std::vector<std::string_view> to_vector() const;

 private:
  const KnowledgeBase* kb_ = nullptr;
  ListedText listed_ = ListedText::kAnswer;
  std::optional<uint32_t> first_;
  std::span<const uint32_t> rest_;
};

class KnowledgeBase {
 public:
  // Reads every knowledge file below `folder` (see folder_walk.h and
  // block_cutter.h for the format). Files that cannot be opened, read or
  // decoded, or that run out of memory, are skipped whole; a missing folder
  // gives an empty knowledge base. `phases`, if given, receives timings.
  // `listener`, if given, hears what is taken and what is left (see
  // load_listener.h).
  explicit KnowledgeBase(const std::filesystem::path& folder, LoadPhases* phases = nullptr,
                         LoadListener* listener = nullptr);
  // Reads `files`, the knowledge files of a folder listed already, in the
  // order given, as the folder's walk would have read them.
  explicit KnowledgeBase(const std::vector<std::filesystem::path>& files,
                         LoadPhases* phases = nullptr, LoadListener* listener = nullptr);
  // Reads the files of `made` in its order, as if they were a folder's.
  explicit KnowledgeBase(MadeFiles& made, LoadPhases* phases = nullptr,
                         LoadListener* listener = nullptr);
  KnowledgeBase(const KnowledgeBase&) = delete;
  KnowledgeBase& operator=(const KnowledgeBase&) = delete;

  // `qa_pairs`: every accepted pair in reading order, duplicates included.
  class PairList {
   public:
    explicit PairList(const KnowledgeBase* kb) : kb_(kb) {}
    size_t size() const { return kb_->texts_.size(); }
    bool empty() const { return size() == 0; }
    QaPair operator[](size_t i) const {
      assert(i < size());
      return {kb_->texts_.question(i), kb_->texts_.answer(i)};
    }

   private:
    const KnowledgeBase* const kb_;
  };

  // `responses`: question (and question without its final question mark) to
  // its answers, keys in first-insertion order.
  class Responses {
   public:
    explicit Responses(const KnowledgeBase* kb) : kb_(kb) {}
    size_t size() const { return kb_->key_order_.size(); }
    bool empty() const { return size() == 0; }
    std::optional<TextList> find(std::string_view key) const;

   private:
    const KnowledgeBase* const kb_;
  };

  // `english_index` (lower-cased letters-only question to its answers) and
  // `reverse_index` (answer of a letters-only question to those questions).
  class WordIndex {
   public:
    WordIndex(const KnowledgeBase* kb, ListedText listed) : kb_(kb), listed_(listed) {}
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    std::optional<TextList> find(std::string_view key) const;

   private:
    friend class KnowledgeBuilder;
    const KnowledgeBase* const kb_;
    const ListedText listed_;
    // Key -> pair indices, in reading order.
    absl::flat_hash_map<std::string_view, absl::InlinedVector<uint32_t, 1>> map_;
  };

  // `questions_list`: the keys of `responses` in first-insertion order.
  class QuestionsList {
   public:
    explicit QuestionsList(const KnowledgeBase* kb) : kb_(kb) {}
    size_t size() const { return kb_->key_order_.size(); }
    bool empty() const { return size() == 0; }
    std::string_view operator[](size_t i) const {
      assert(i < size());
      return kb_->key_text(kb_->key_order_.at(i));
    }
    // The key id of element i.
    KeyId key_id(size_t i) const { return kb_->key_order_.at(i); }

   private:
    const KnowledgeBase* const kb_;
  };

  // `answers_list`: the keys of `reverse_index` in first-insertion order.
  class AnswersList {
   public:
    explicit AnswersList(const KnowledgeBase* kb) : kb_(kb) {}
    size_t size() const { return kb_->answer_keys_.size(); }
    bool empty() const { return size() == 0; }
    std::string_view operator[](size_t i) const {
      assert(i < size());
      return kb_->texts_.answer(kb_->answer_keys_[i]);
    }

   private:
    const KnowledgeBase* const kb_;
  };

  Responses responses{this};
  WordIndex english_index{this, ListedText::kAnswer};
  WordIndex reverse_index{this, ListedText::kQuestion};
  PairList qa_pairs{this};
  QuestionsList questions_list{this};
  AnswersList answers_list{this};

  // Lower-level access for the search stages.
  // The question of pair `pair` alone (qa_pairs[pair] also finds the answer).
  std::string_view question_text(size_t pair) const { return texts_.question(pair); }
  // True when pair `pair`'s question is, byte for byte, the question of an
  // earlier pair. False when it is new, and also in the rare case that its
  // text first came as an earlier question without its final question mark.
  bool question_repeats_earlier(size_t pair) const {
    assert(pair < texts_.size());
    const size_t word = pair >> 6;
    return word < repeated_questions_.size() && ((repeated_questions_[word] >> (pair & 63)) & 1);
  }
  // Hints for batch readers: fetch where pair's question lies, then, once
  // that has arrived, the question's first bytes.
  void prefetch_question_position(size_t pair) const { texts_.prefetch_position(pair); }
  void prefetch_question_text(size_t pair) const { texts_.prefetch_question(pair); }
  // The bytes that hold every question, in reading order (with the answers
  // and separators between them): one view per file kept.
  const std::vector<std::string_view>& question_spans() const { return question_spans_; }
  // Moves the pairs' places and the key table, looked up at random for
  // every segment, onto huge pages (see MappedArray::collapse_to_huge_pages).
  // Meant for once everything else is prepared; safe while other threads
  // read.
  void collapse_to_huge_pages() const {
    texts_.collapse_to_huge_pages();
    key_table_.collapse_to_huge_pages();
  }
  // The pair whose question holds all of `bytes` (a part of a question
  // span), if there is one.
  std::optional<size_t> pair_holding(std::string_view bytes) const;
  // The key id under which `text` is a key of `responses`, if it is one.
  std::optional<KeyId> find_key(std::string_view text) const {
    return find_key(text, hash_text(text));
  }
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
  // find_key() and answers_of() for a text or key whose text hashes to `hash`.
  std::optional<KeyId> find_key(std::string_view text, uint64_t hash) const;
  TextList answers_of(KeyId key, uint64_t hash) const;
  // The pairs beyond the first that `key` (whose text hashes to `hash`)
  // lists, in reading order.
  std::span<const uint32_t> extra_pairs_of(KeyId key, uint64_t hash) const;

  platform::FileRegion region_;                   // the files, placed in reading order
  PairTexts texts_;                               // where each pair's question and answer lie
  std::vector<std::string_view> question_spans_;  // the region's bytes of each kept file
  KeyOrder key_order_;                            // questions_list, as key ids
  // One bit per pair: set when its question repeats an earlier question.
  MappedArray<uint64_t> repeated_questions_;
  KeyTable key_table_;  // key text -> key id
  // Answers of a key beyond its first (key, pair), in two halves, each
  // built by one thread: partition `part` lies in KeyTable::half_of(part) at
  // [extra_begin_[part], extra_end_[part]), by key id, then reading order.
  MappedArray<KeyId> extra_keys_[2];
  MappedArray<uint32_t> extra_pairs_[2];
  std::vector<size_t> extra_begin_, extra_end_;
  std::vector<uint32_t> answer_keys_;  // answers_list, as pair indices
  TextColumn answers_list_texts_;      // answers_list laid out for scanning
  absl::flat_hash_map<std::string_view, uint32_t> answers_list_positions_;
  uint64_t max_answers_list_bytes_ = 0;
  std::deque<std::string> lowered_;  // owned lower-cased english keys (stable addresses)
  uint64_t max_key_bytes_ = 0;
};

// The knowledge base of `folder`, built in place in the caller's object
// (`KnowledgeBase kb = read_responses_from_folder(path);`).
inline KnowledgeBase read_responses_from_folder(const std::filesystem::path& folder,
                                                LoadPhases* phases = nullptr,
                                                LoadListener* listener = nullptr) {
  return KnowledgeBase(folder, phases, listener);
}

}  // namespace tovix
