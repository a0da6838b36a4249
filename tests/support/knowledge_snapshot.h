// A knowledge base's six fields copied out, to tell whether anything in it
// changed, and a knowledge file large enough to be mapped.
#pragma once

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "knowledge/knowledge_base.h"
#include "support/temp_folder.h"
#include "text/utf8.h"

namespace tovix::testing {

inline std::vector<std::string> strings(const std::optional<TextList>& list) {
  std::vector<std::string> out;
  if (list)
    for (std::string_view s : list->to_vector()) out.emplace_back(s);
  return out;
}

// The six fields as copies of their texts, and where the texts lie.
struct Snapshot {
  std::vector<std::pair<std::string, std::string>> qa_pairs;
  std::vector<std::string> questions_list, answers_list;
  std::vector<std::vector<std::string>> responses;  // of each key of questions_list
  std::vector<std::vector<std::string>> english_index,
      reverse_index;                   // of each pair's question / answer
  std::vector<const char*> addresses;  // of each pair's question
  bool operator==(const Snapshot&) const = default;
};

inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline Snapshot snapshot(const KnowledgeBase& kb) {
  Snapshot s;
  for (size_t i = 0; i < kb.qa_pairs.size(); ++i) {
    QaPair qa = kb.qa_pairs[i];
    s.qa_pairs.emplace_back(qa.question, qa.answer);
    s.english_index.push_back(strings(kb.english_index.find(lowered(qa.question))));
    s.reverse_index.push_back(strings(kb.reverse_index.find(qa.answer)));
    s.addresses.push_back(qa.question.data());
  }
  for (size_t i = 0; i < kb.questions_list.size(); ++i) {
    s.questions_list.emplace_back(kb.questions_list[i]);
    s.responses.push_back(strings(kb.responses.find(kb.questions_list[i])));
  }
  for (size_t i = 0; i < kb.answers_list.size(); ++i)
    s.answers_list.emplace_back(kb.answers_list[i]);
  return s;
}

inline bool all_valid_utf8(const Snapshot& s) {
  for (const auto& [q, a] : s.qa_pairs)
    if (!is_valid_utf8(q) || !is_valid_utf8(a)) return false;
  return true;
}

// About 600 KB, so that it is mapped: questions with and without question
// marks, and letters-only ones that fill the english and reverse indices.
inline std::string knowledge_text() {
  std::string text;
  for (int i = 0; i < 12000; ++i) {
    if (i % 10 == 0) {
      std::string word = "Word";
      for (int n = i; n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
      text += word + "\n\n回答" + std::to_string(i % 70) + "\n\n";
    } else {
      text += "问题" + std::to_string(i) + (i % 3 ? "？" : "") + "\n\n答案" + std::to_string(i) +
              "：第一行\n第二行\n\n";
    }
  }
  return text;
}

}  // namespace tovix::testing
