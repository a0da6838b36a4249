// A mid-sized knowledge folder made from a fixed seed, and questions drawn
// from it that reach every stage of the reply cascade: for load tests that
// cannot rely on a large folder being at hand.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "text/utf8.h"

namespace tovix::testing {

class GeneratedKnowledge {
 public:
  // Writes `files` files of `pairs_per_file` pairs each (about 400 bytes a
  // pair) into `folder`, and draws `query_count` questions of one to three
  // segments.
  GeneratedKnowledge(const TempFolder& folder, uint64_t seed, int files, int pairs_per_file,
                     int query_count)
      : rng_(seed) {
    for (int f = 0; f < files; ++f) {
      std::string text;
      for (int p = 0; p < pairs_per_file; ++p) add_pair(text);
      folder.write("part" + std::to_string(f) + ".txt", text);
    }
    for (int q = 0; q < query_count; ++q) {
      std::string query;
      const size_t segments = 1 + below(3);
      for (size_t s = 0; s < segments; ++s) {
        if (s > 0) query += below(2) == 0 ? "？" : "?";
        query += segment();
      }
      queries_.push_back(std::move(query));
    }
  }

  const std::vector<std::string>& queries() const { return queries_; }

 private:
  // Three disjoint sets of Chinese characters: questions are written from
  // the first, answers from the second, and misses and edits from the third,
  // so that a piece of an answer is found in no question.
  static constexpr char32_t kQuestionChars = 0x4E00, kAnswerChars = 0x5E00, kOtherChars = 0x6E00;
  static constexpr size_t kCharsPerSet = 400;

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::u32string chinese(char32_t set, size_t length) {
    std::u32string s;
    for (size_t i = 0; i < length; ++i)
      s.push_back(set + static_cast<char32_t>(below(kCharsPerSet)));
    return s;
  }

  std::string english_word() {
    std::string word;
    const size_t length = 3 + below(8);
    for (size_t i = 0; i < length; ++i) word.push_back(static_cast<char>('a' + below(26)));
    if (below(2) == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
  }

  void add_pair(std::string& text) {
    std::string question;
    if (below(10) == 0) {
      question = english_word();  // an English word, looked up in any letter case
    } else if (!questions_.empty() && below(20) == 0) {
      question = to_utf8(questions_[below(questions_.size())]);  // a second answer for it
    } else {
      questions_.push_back(chinese(kQuestionChars, 6 + below(15)));
      question = to_utf8(questions_.back());
    }
    answers_.push_back(chinese(kAnswerChars, 40 + below(160)));
    if (is_letters(question)) english_.push_back(question);
    text += question + "\n\n" + to_utf8(answers_.back()) + "\n\n";
  }

  static bool is_letters(const std::string& text) {
    for (char c : text)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
  }

  // A piece of `text` strictly inside it.
  std::u32string inner(const std::u32string& text) {
    const size_t length = std::max<size_t>(3, text.size() / 2);
    return text.substr(below(text.size() - length + 1), length);
  }

  std::string arithmetic() {
    const char* forms[] = {"%d+%d*%d", "(%d-%d)/%d", "%d.5*%d-%d", "%d/(%d+%d)"};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, forms[below(4)], static_cast<int>(below(1000)),
                  static_cast<int>(below(100)), static_cast<int>(1 + below(50)));
    return buffer;
  }

  std::string segment() {
    switch (below(9)) {
      case 0:
        return arithmetic();
      case 1: {  // an English question in another letter case
        std::string word = english_[below(english_.size())];
        for (char& c : word)
          if (below(2) == 0) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c - 'A' + 'a');
        return word;
      }
      case 2:
        return to_utf8(questions_[below(questions_.size())]);  // exact
      case 3:
        return to_utf8(answers_[below(answers_.size())]);  // an answer: the reverse lookup
      case 4:
        return to_utf8(inner(questions_[below(questions_.size())]));  // inside a question
      case 5:
        return to_utf8(inner(answers_[below(answers_.size())]));  // inside an answer
      case 6: {  // a near miss: a question with one or two characters changed
        std::u32string q = questions_[below(questions_.size())];
        for (size_t e = 0; e < 1 + q.size() / 10; ++e)
          q[below(q.size())] = chinese(kOtherChars, 1)[0];
        return to_utf8(q);
      }
      case 7:
        return to_utf8(chinese(kOtherChars, 4 + below(10)));  // nothing like it: the fallback
      default: {  // a question with other text around it
        return to_utf8(chinese(kOtherChars, 1 + below(3)) + questions_[below(questions_.size())] +
                       chinese(kOtherChars, below(3)));
      }
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::u32string> questions_, answers_;
  std::vector<std::string> english_;
  std::vector<std::string> queries_;
};

}  // namespace tovix::testing
