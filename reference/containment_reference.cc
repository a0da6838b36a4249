// The literal containment scans (see containment_reference.h).
#include "reference/containment_reference.h"

namespace tovix::reference {

// Both scans test containment in either direction and return at the first hit, so list order
// decides between several matches. An empty segment lies inside every string and thus matches the
// first entry; an empty list gives nullopt.
std::optional<KeyId> find_question_containment(const KnowledgeBase& kb, std::string_view segment) {
  for (size_t i = 0; i < kb.questions_list.size(); ++i) {
    std::string_view key = kb.questions_list[i];
    if (key.find(segment) != std::string_view::npos || segment.find(key) != std::string_view::npos)
      return kb.questions_list.key_id(i);
  }
  return std::nullopt;
}

// Gives the list position itself, where the question scan gives a key id.
std::optional<size_t> find_answer_containment(const KnowledgeBase& kb, std::string_view segment) {
  for (size_t i = 0; i < kb.answers_list.size(); ++i) {
    std::string_view answer = kb.answers_list[i];
    if (answer.find(segment) != std::string_view::npos ||
        segment.find(answer) != std::string_view::npos)
      return i;
  }
  return std::nullopt;
}

}  // namespace tovix::reference
