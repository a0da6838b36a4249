// Stages 4 and 5 of the reply cascade: the first key of `questions_list`
// (or entry of `answers_list`) that contains the segment or lies inside it.
//
// Substring tests count code points, but for valid UTF-8 a byte-substring
// match is exactly a code-point-substring match, so the search works on bytes.
// Two directions:
//  * a key inside the segment: every substring of the segment (on code-point
//    boundaries, no longer than the longest key) is looked up in the hash
//    index; the smallest key id found is the earliest such key;
//  * the segment inside a key: the questions lie in reading order in the
//    mapped files, among their answers, so one forward scan over the files
//    finds the earliest occurrence that a question holds whole. Segments
//    hold no question mark, so the segment lies inside a question exactly
//    when it lies inside the question with its final mark removed; the
//    earliest question holding it is itself the earliest key holding it.
//    The scan stops where the other direction's best answer begins, and,
//    given a QuestionBlockIndex, reads only the blocks that could hold it.
#pragma once

#include <optional>
#include <string_view>

#include "engine/containment/question_block_index.h"
#include "knowledge/knowledge_base.h"

namespace tovix {

// Stage 4: the first key in `questions_list` order for which `segment` occurs
// inside the key or the key inside `segment`.
std::optional<KeyId> find_question_containment(const KnowledgeBase& kb, std::string_view segment,
                                               const QuestionBlockIndex* index = nullptr);

// Stage 5: the position in `answers_list` of the first entry for which
// `segment` occurs inside it or it inside `segment`.
std::optional<size_t> find_answer_containment(const KnowledgeBase& kb, std::string_view segment);

}  // namespace tovix
