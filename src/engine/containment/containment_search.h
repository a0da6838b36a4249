// The question- and answer-containment stages of the reply cascade: the first
// key of `questions_list` (or entry of `answers_list`) that contains the
// segment or lies inside it.
//
// Substring tests count code points, but for valid UTF-8 a byte-substring
// match is exactly a code-point-substring match, so the search works on bytes.
// Two directions:
//  * a key inside the segment: substrings of the segment (on code-point
//    boundaries) are looked up in the hash index; the smallest key id found
//    is the earliest such key. With a summary of the keys (LengthAnchorIndex:
//    their short lengths, a filter of their first bytes, and the long keys by
//    their first 96 bytes), only substrings of a short key's length whose
//    first bytes some key begins with are looked up, and long keys are found
//    by one lookup per start position and compared whole: a segment costs
//    at most its length times the number of distinct short key lengths,
//    however long it and the keys are. The QuestionBlockIndex holds that
//    summary. Without it, short segments look up every substring up to the
//    longest key, and a segment long enough for that to cost more than
//    reading every question has the summary made on the spot;
//  * the segment inside a key: the questions lie in reading order in the
//    mapped files, among their answers, so one forward scan over the files
//    finds the earliest occurrence that a question holds whole. Segments
//    hold no question mark, so the segment lies inside a question exactly
//    when it lies inside the question with its final mark removed; the
//    earliest question holding it is itself the earliest key holding it.
//    The scan stops where the other direction's best answer begins, and,
//    given a QuestionBlockIndex, reads only the blocks that could hold it.
//    A segment longer than the longest question needs no scan, nor does one
//    with a pair or triple of characters (among those normalising keeps as
//    they are) that the index's NgramFilter finds in no normalised question.
// The answer-containment stage works alike on `answers_list`, whose texts lie back to back in one
// store; being short, the list is summarised on the spot when a long segment
// makes that pay.
#pragma once

#include <optional>
#include <string_view>

#include "engine/containment/question_block_index.h"
#include "knowledge/knowledge_base.h"

namespace tovix {

// The question-containment stage: the first key in `questions_list` order for which `segment`
// occurs inside the key or the key inside `segment`.
std::optional<KeyId> find_question_containment(const KnowledgeBase& kb, std::string_view segment,
                                               const QuestionBlockIndex* index = nullptr);

// The answer-containment stage: the position in `answers_list` of the first entry for which
// `segment` occurs inside it or it inside `segment`.
std::optional<size_t> find_answer_containment(const KnowledgeBase& kb, std::string_view segment);

}  // namespace tovix
