// The question block index as the engine builds it, in the similarity
// search's two passes on two threads (and given its filter afterwards), over
// a folder of more than two chunks of pairs and one file large enough to be
// searched by halves on both cores: the question-containment search finds
// exactly the literal scan's key, with the filter and before it is given, for
// segments in the first questions, on either side of the file's middle,
// across it, in the last questions, and in no question.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/containment/containment_search.h"
#include "engine/containment/question_block_index.h"
#include "engine/simple_chat_bot.h"
#include "reference/containment_reference.h"
#include "support/temp_folder.h"
#include "text/utf8.h"

namespace tovix {
namespace {

using testing::TempFolder;

TEST(BlockIndexBuiltWithTheSearch, FindsWhatTheLiteralScanFinds) {
  std::mt19937 rng(41);
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // Questions of few characters, so that pieces of them recur elsewhere and
  // blocks pass the signature test all over the file.
  const std::vector<std::string> alphabet = {"天", "气", "好", "的", "是", "么", "山", "水",
                                             "云", "风", "花", "月", "A",  "b",  "，"};
  auto word = [&](size_t chars) {
    std::string w;
    for (size_t i = 0; i < chars; ++i) w += alphabet[below(alphabet.size())];
    return w;
  };
  std::string big, small;
  // Mostly long questions, so that one runs across the file's middle.
  for (int i = 0; i < 200'000; ++i)
    big += word(20 + below(30)) + (below(2) ? "？" : "") + "\n\n" + std::string(20, 'x') + "\n\n";
  for (int i = 0; i < 2000; ++i) small += word(3 + below(6)) + "\n\n答\n\n";
  TempFolder dir;
  dir.write("a.txt", small);
  dir.write("b/big.txt", big);
  SimpleChatBot bot(dir.path());
  const KnowledgeBase& kb = bot.knowledge();
  const QuestionBlockIndex& index = bot.question_block_index();
  bot.wait_until_prepared();
  ASSERT_NE(index.ngrams(), nullptr);
  const QuestionBlockIndex standalone(kb);
  // The index as it is before its filter is given.
  QuestionBlockIndex::Builder builder(kb);
  for (size_t p = 0; p < kb.qa_pairs.size(); ++p)
    builder.add_question(p % 2, p, kb.question_text(p));
  builder.end_thread(0);
  builder.end_thread(1);
  const std::unique_ptr<QuestionBlockIndex> unfiltered = builder.finish();
  ASSERT_EQ(unfiltered->ngrams(), nullptr);

  // The file holding the most bytes, and its pairs in order of place.
  std::string_view span;
  for (std::string_view s : kb.question_spans())
    if (s.size() > span.size()) span = s;
  ASSERT_GE(span.size(), size_t{16} << 20) << "the big file must be searched by halves";
  std::vector<size_t> in_span;
  for (size_t p = 0; p < kb.qa_pairs.size(); ++p) {
    const char* q = kb.question_text(p).data();
    if (q >= span.data() && q < span.data() + span.size()) in_span.push_back(p);
  }
  ASSERT_GT(kb.qa_pairs.size(), size_t{2} << 16) << "more than two chunks of pairs";
  const char* middle = span.data() + span.size() / 2;
  size_t middle_pair = 0;  // the first pair whose question starts past the middle
  while (kb.question_text(in_span[middle_pair]).data() < middle) ++middle_pair;

  auto piece_of = [&](size_t pair) {
    std::u32string cps = to_code_points(kb.question_text(pair));
    const size_t from = below(cps.size()), n = 1 + below(cps.size() - from);
    return to_utf8(std::u32string_view(cps).substr(from, n));
  };
  struct Case {
    std::string name, segment;
  };
  std::vector<Case> cases;
  for (int k = 0; k < 12; ++k) {
    cases.push_back({"in a first question", piece_of(in_span[below(20)])});
    cases.push_back({"just before the middle", piece_of(in_span[middle_pair - 1 - below(3)])});
    cases.push_back({"just past the middle", piece_of(in_span[middle_pair + below(3)])});
    cases.push_back({"in a last question", piece_of(in_span[in_span.size() - 1 - below(20)])});
    cases.push_back({"in no question (too many characters)", word(14 + below(10))});
    cases.push_back({"in an answer only", "xxxx"});
  }
  // Pieces of the question that runs across the middle, if one does, that
  // hold the middle's byte.
  for (size_t p : in_span) {
    const std::string_view q = kb.question_text(p);
    if (q.data() >= middle || q.data() + q.size() <= middle) continue;
    const std::u32string cps = to_code_points(q);
    size_t at = 0;  // the character holding the middle's byte
    for (size_t pos = 0; (next_code_point(q, pos), pos) <= size_t(middle - q.data());) ++at;
    for (int k = 0; k < 8; ++k) {
      const size_t from = at - std::min(at, below(6)), to = std::min(cps.size(), at + 1 + below(6));
      cases.push_back(
          {"across the middle", to_utf8(std::u32string_view(cps).substr(from, to - from))});
    }
    break;
  }
  ASSERT_TRUE(cases.back().name == "across the middle") << "no question runs across the middle";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.segment);
    const std::optional<KeyId> key = reference::find_question_containment(kb, c.segment);
    EXPECT_EQ(find_question_containment(kb, c.segment, &index), key);
    EXPECT_EQ(find_question_containment(kb, c.segment, &standalone), key);
    EXPECT_EQ(find_question_containment(kb, c.segment, unfiltered.get()), key);
  }
}

}  // namespace
}  // namespace tovix
