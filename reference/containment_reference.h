// The literal scans of the two containment stages: walk the list from the
// front, key by key, and take the first entry that holds the segment or
// lies inside it. The yardstick for engine/containment/.
#pragma once

#include <optional>
#include <string_view>

#include "knowledge/knowledge_base.h"

namespace tovix::reference {

// The first key of `questions_list` holding `segment` or lying inside it.
std::optional<KeyId> find_question_containment(const KnowledgeBase& kb, std::string_view segment);
// The position of the first entry of `answers_list` holding `segment` or
// lying inside it.
std::optional<size_t> find_answer_containment(const KnowledgeBase& kb, std::string_view segment);

}  // namespace tovix::reference
