// `english_index`, `reverse_index` and `answers_list`, built from the
// letters-only questions once every file is recorded (see KnowledgeBuilder).
#include <algorithm>
#include <string>

#include "knowledge/knowledge_builder.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {

void KnowledgeBuilder::build_word_indices() {
  auto& english = kb_.english_index.map_;
  auto& reverse = kb_.reverse_index.map_;
  // The letters-only pairs lie anywhere in the files: find all their texts
  // first, fetching ahead, before the maps compare them.
  std::vector<QaPair> texts(letter_pairs_.size());
  constexpr size_t kPositionsAhead = 32, kTextsAhead = 16;
  for (size_t i = 0; i < letter_pairs_.size(); ++i) {
    if (i + kPositionsAhead < letter_pairs_.size())
      kb_.prefetch_question_position(letter_pairs_[i + kPositionsAhead]);
    if (i + kTextsAhead < letter_pairs_.size())
      kb_.prefetch_question_text(letter_pairs_[i + kTextsAhead]);
    texts[i] = kb_.qa_pairs[letter_pairs_[i]];
  }
  for (size_t i = 0; i < letter_pairs_.size(); ++i) {
    const uint32_t p = letter_pairs_[i];
    const QaPair& qa = texts[i];
    std::string_view lower_key = qa.question;
    if (std::any_of(lower_key.begin(), lower_key.end(),
                    [](char c) { return c >= 'A' && c <= 'Z'; })) {
      std::string lowered = ascii_lower(qa.question);
      auto it = english.find(lowered);
      if (it != english.end()) {
        it->second.push_back(p);
      } else {
        kb_.lowered_.push_back(std::move(lowered));
        english[kb_.lowered_.back()].push_back(p);
      }
    } else {
      english[lower_key].push_back(p);
    }
    auto [it, inserted] = reverse.try_emplace(qa.answer);
    if (inserted) kb_.answer_keys_.push_back(p);
    it->second.push_back(p);
  }
  // answers_list laid out contiguously for the containment scan.
  uint64_t bytes = 0;
  for (uint32_t p : kb_.answer_keys_) bytes += kb_.qa_pairs[p].answer.size() + 1;
  kb_.answers_list_texts_.reserve_bytes(bytes);
  kb_.answers_list_positions_.reserve(kb_.answer_keys_.size());
  for (uint32_t p : kb_.answer_keys_) {
    std::string_view answer = kb_.qa_pairs[p].answer;
    kb_.answers_list_texts_.append_normalising_line_ends(answer);
    kb_.max_answers_list_bytes_ = std::max<uint64_t>(kb_.max_answers_list_bytes_, answer.size());
  }
  for (size_t i = 0; i < kb_.answer_keys_.size(); ++i)
    kb_.answers_list_positions_.emplace(kb_.qa_pairs[kb_.answer_keys_[i]].answer,
                                        static_cast<uint32_t>(i));
}

}  // namespace tovix
