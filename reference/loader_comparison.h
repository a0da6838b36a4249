// Comparing the loader's knowledge with its literal twin's, for the
// differential test and the loader fuzzer: the first difference, named
// field and entry, or "" when the two agree.
#pragma once

#include <string>
#include <string_view>

#include "knowledge/knowledge_base.h"
#include "reference/loader_reference.h"

namespace tovix::reference {

// `s` quoted, with quotes, backslashes and control bytes escaped, cut after
// 120 bytes.
std::string shown_text(std::string_view s);

// All six fields, contents and order. The indexes must also find nothing for
// near misses of real texts (a question with a mark added, a character
// dropped, letters lower-cased; answers) that are no keys of the twin's.
std::string first_difference(const KnowledgeBase& kb, const LiteralKnowledge& want);

// The loader's "repeats an earlier question" mark of every pair: a question
// repeats when its text first became a key as an earlier pair's whole
// question (not as one without its final question mark).
std::string repeat_mark_difference(const KnowledgeBase& kb);

}  // namespace tovix::reference
