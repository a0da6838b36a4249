// Lookups and views of a loaded KnowledgeBase (see knowledge_base.h).
#include "knowledge/knowledge_base.h"

#include <algorithm>
#include <cassert>

namespace tovix {

std::string_view TextList::operator[](size_t i) const {
  assert(i < size());
  uint32_t pair;
  if (first_) {
    pair = i == 0 ? *first_ : rest_[i - 1];
  } else {
    pair = rest_[i];
  }
  QaPair qa = kb_->qa_pairs[pair];
  return listed_ == ListedText::kQuestion ? qa.question : qa.answer;
}

std::vector<std::string_view> TextList::to_vector() const {
  std::vector<std::string_view> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

std::string_view KnowledgeBase::key_text(KeyId key) const {
  std::string_view question = texts_.question(key_pair(key));
  if (!key_is_shortened(key)) return question;
  // A shortened key's question ends in a mark: "?" is one byte, "？" three.
  return question.substr(0, question.size() - (question.back() == '?' ? 1 : 3));
}

std::optional<KeyId> KnowledgeBase::find_key(std::string_view text, uint64_t hash) const {
  auto in_table = [&](std::string_view t, uint64_t h) {
    return key_table_.find(h, [&](KeyId id) { return key_text(id) == t; });
  };
  if (auto id = in_table(text, hash)) return id;
  // The key table leaves out the full texts of questions that end in a
  // question mark (see key_table.h). The key of such a text is the full key
  // of the first pair whose question it is, and that pair's shortened key
  // has the text without its mark: the pair is listed under that shorter
  // text's key. The shorter text may itself end in a mark and be left out,
  // so marks come off one at a time until a text is in the table, and the
  // keys are then found back up, without recursion.
  if (!key_table_.leaves_out_marked_questions() || text.size() > max_key_bytes_)
    return std::nullopt;
  std::vector<size_t> lengths;  // of the texts not in the table, shortest last
  std::optional<KeyId> key;
  for (size_t length = text.size(), mark;
       !key && (mark = final_mark_bytes(text.substr(0, length))) != 0;) {
    lengths.push_back(length);
    length -= mark;
    key = in_table(text.substr(0, length), hash_text(text.substr(0, length)));
  }
  for (auto it = lengths.rbegin(); key && it != lengths.rend(); ++it) {
    const std::string_view wanted = text.substr(0, *it);
    const uint32_t first = key_pair(*key);
    const std::span<const uint32_t> rest = extra_pairs_of(*key, hash_text(key_text(*key)));
    key.reset();
    if (texts_.question(first) == wanted) {
      key = make_key_id(first, false);
    } else {
      for (uint32_t pair : rest)
        if (texts_.question(pair) == wanted) {
          key = make_key_id(pair, false);
          break;
        }
    }
  }
  return key;
}

std::span<const uint32_t> KnowledgeBase::extra_pairs_of(KeyId key, uint64_t hash) const {
  if (extra_begin_.empty()) return {};
  auto listed_in = [&](size_t part) {
    const size_t half = KeyTable::half_of(part);
    const MappedArray<KeyId>& keys = extra_keys_[half];
    auto range =
        std::equal_range(keys.begin() + extra_begin_[part], keys.begin() + extra_end_[part], key);
    return std::span<const uint32_t>(extra_pairs_[half].data() + (range.first - keys.begin()),
                                     range.second - range.first);
  };
  std::span<const uint32_t> listed = listed_in(KeyTable::partition_of(hash));
  if (listed.empty() && !key_is_shortened(key) && key_table_.leaves_out_marked_questions()) {
    // The full text of a question ending in a question mark is mostly
    // listed beside its shortened key (see KnowledgeBuilder::finish_parking).
    const std::string_view question = texts_.question(key_pair(key));
    if (const size_t mark = final_mark_bytes(question))
      listed =
          listed_in(KeyTable::partition_of(hash_text(question.substr(0, question.size() - mark))));
  }
  return listed;
}

TextList KnowledgeBase::answers_of(KeyId key, uint64_t hash) const {
  return TextList(this, ListedText::kAnswer, key_pair(key), extra_pairs_of(key, hash));
}

std::optional<size_t> KnowledgeBase::pair_holding(std::string_view bytes) const {
  uint64_t at = static_cast<uint64_t>(bytes.data() - region_.data());
  size_t pair = texts_.pair_at(at);
  if (pair == texts_.size()) return std::nullopt;
  if (at + bytes.size() > texts_.question_position(pair) + texts_.question_length(pair))
    return std::nullopt;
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
  return TextList(kb_, listed_, std::nullopt,
                  std::span<const uint32_t>(it->second.data(), it->second.size()));
}

}  // namespace tovix
