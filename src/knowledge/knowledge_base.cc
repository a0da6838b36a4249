// Lookups and views of a loaded KnowledgeBase (see knowledge_base.h).
#include "knowledge/knowledge_base.h"

#include <algorithm>

namespace tovix {

std::string_view TextList::operator[](size_t i) const {
  uint32_t pair;
  if (first_) {
    pair = i == 0 ? *first_ : rest_[i - 1];
  } else {
    pair = rest_[i];
  }
  QaPair qa = kb_->qa_pairs[pair];
  return questions_ ? qa.question : qa.answer;
}

std::vector<std::string_view> TextList::to_vector() const {
  std::vector<std::string_view> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

KnowledgeBase::KnowledgeBase(KnowledgeBase&& other) noexcept { *this = std::move(other); }

KnowledgeBase& KnowledgeBase::operator=(KnowledgeBase&& other) noexcept {
  english_index.map_ = std::move(other.english_index.map_);
  reverse_index.map_ = std::move(other.reverse_index.map_);
  region_ = std::move(other.region_);
  texts_ = std::move(other.texts_);
  question_spans_ = std::move(other.question_spans_);
  key_order_ = std::move(other.key_order_);
  key_table_ = std::move(other.key_table_);
  for (int half = 0; half < 2; ++half) {
    extra_keys_[half] = std::move(other.extra_keys_[half]);
    extra_pairs_[half] = std::move(other.extra_pairs_[half]);
  }
  extra_begin_ = std::move(other.extra_begin_);
  extra_end_ = std::move(other.extra_end_);
  answer_keys_ = std::move(other.answer_keys_);
  lowered_ = std::move(other.lowered_);
  answers_list_texts_ = std::move(other.answers_list_texts_);
  answers_list_positions_ = std::move(other.answers_list_positions_);
  max_answers_list_bytes_ = other.max_answers_list_bytes_;
  max_key_bytes_ = other.max_key_bytes_;
  bind_views();
  other.bind_views();
  return *this;
}

void KnowledgeBase::bind_views() {
  responses.kb_ = this;
  english_index.kb_ = this;
  english_index.lists_questions_ = false;
  reverse_index.kb_ = this;
  reverse_index.lists_questions_ = true;
  qa_pairs.kb_ = this;
  questions_list.kb_ = this;
  answers_list.kb_ = this;
}

std::string_view KnowledgeBase::key_text(KeyId key) const {
  std::string_view question = texts_.question(key_pair(key));
  if (!key_is_shortened(key)) return question;
  // The final "?" is one byte, the final "？" three.
  return question.substr(0, question.size() - (question.back() == '?' ? 1 : 3));
}

std::optional<KeyId> KnowledgeBase::find_key(std::string_view text, uint64_t hash) const {
  return key_table_.find(hash, [&](KeyId id) { return key_text(id) == text; });
}

TextList KnowledgeBase::answers_of(KeyId key, uint64_t hash) const {
  if (extra_begin_.empty()) return TextList(this, false, key_pair(key), {});
  const size_t part = KeyTable::partition_of(hash);
  const MappedArray<KeyId>& keys = extra_keys_[part % 2];
  auto range = std::equal_range(keys.begin() + extra_begin_[part], keys.begin() + extra_end_[part], key);
  std::span<const uint32_t> rest(extra_pairs_[part % 2].data() + (range.first - keys.begin()),
                                 range.second - range.first);
  return TextList(this, false, key_pair(key), rest);
}

std::optional<size_t> KnowledgeBase::pair_holding(std::string_view bytes) const {
  uint64_t at = static_cast<uint64_t>(bytes.data() - region_.data());
  size_t pair = texts_.pair_at(at);
  if (pair == texts_.size()) return std::nullopt;
  if (at + bytes.size() > texts_.question_position(pair) + texts_.question_length(pair)) return std::nullopt;
  return pair;
}

size_t KnowledgeBase::answers_list_at_offset(uint64_t offset) const {
  return answers_list_texts_.index_at(offset);
}

std::optional<size_t> KnowledgeBase::answers_list_position(std::string_view text) const {
  auto it = answers_list_positions_.find(text);
  if (it == answers_list_positions_.end()) return std::nullopt;
  return it->second;
}

std::optional<TextList> KnowledgeBase::Responses::find(std::string_view key) const {
  // The key's hash serves both the lookup and its extra answers.
  const uint64_t hash = hash_text(key);
  std::optional<KeyId> id = kb_->find_key(key, hash);
  if (!id) return std::nullopt;
  return kb_->answers_of(*id, hash);
}

std::optional<TextList> KnowledgeBase::WordIndex::find(std::string_view key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return TextList(kb_, lists_questions_, std::nullopt,
                  std::span<const uint32_t>(it->second.data(), it->second.size()));
}

}  // namespace tovix
